// One group's entry in the byte panel.
import { memo } from './memo.js';
import { AnnotationLine } from './annotation.jsx';
import { StyleBadges } from './style_badges.jsx';

function ParameterBytes({ group, sel, previewChar }) {
  return (
    <span class="inline-flex flex-wrap items-start gap-1 font-mono text-xs" role="group" aria-label="Parameter bytes">
      {group.params.map((p, i) => {
        const lit = previewChar && previewChar.index === i;
        return (
          <span
            key={i}
            class={'inline-flex flex-col items-center rounded bg-base-200 px-1' + (lit ? ' bg-warning/40' : '')}
            onMouseEnter={group.paired ? () => sel.previewCharacter(group.id, i) : undefined}
            onMouseLeave={group.paired ? () => sel.clearCharacter() : undefined}
          >
            <span>{p.hex}</span>
            {/* Faded, the character is too faint on the lit colour of the dark theme. */}
            {group.paired && <span class={lit ? undefined : 'text-base-content/70'}>{p.char != null ? p.char : '\u00a0'}</span>}
          </span>
        );
      })}
      {group.params.length < group.totalParameterBytes && <span>{`… (${group.totalParameterBytes} bytes)`}</span>}
    </span>
  );
}

export const PanelEntry = memo(function PanelEntry({ group, index, top, defaults, sel, entryRef, pinned, active, previewChar }) {
  const inline = group.fixedParameters;
  const hasParams = group.params.length > 0 || group.totalParameterBytes > 0;
  // The entry's button is its name: a button's name must hold the text it shows, and the
  // entry also shows bytes, badges and the QR content's own controls beside it.
  return (
    <div
      ref={entryRef}
      data-testid="panel-entry"
      data-group={group.id}
      data-index={index}
      style={{ transform: `translateY(${top}px)` }}
      class={
        'absolute left-0 top-0 w-full cursor-pointer border-b border-base-300 px-3 py-2 has-[[role=button]:focus-visible]:ring-2 ' +
        (pinned ? 'bg-accent/20' : active ? 'bg-base-200' : '')
      }
      onMouseEnter={() => sel.preview(group.id, 'panel')}
      onMouseLeave={() => sel.leave(group.id)}
      // Focus moving into the entry's own controls (the QR content's link and Copy) keeps the
      // preview, and with it the controls.
      onFocusIn={() => sel.preview(group.id, 'panel')}
      onFocusOut={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget)) sel.leave(group.id);
      }}
      onClick={() => sel.pin(group.id, 'panel')}
    >
      <div class="flex items-start justify-between gap-2">
        <div class="flex flex-wrap items-center gap-2">
          <b
            role="button"
            tabIndex={0}
            aria-label={`${group.name} ${group.firstByte}..${group.lastByte}: ${group.detail}`}
            aria-pressed={pinned ? 'true' : 'false'}
            class="outline-none"
            onKeyDown={(event) => {
              if (event.key === 'Enter' || event.key === ' ') {
                event.preventDefault();
                sel.pin(group.id, 'panel');
              }
            }}
          >
            {group.name}
          </b>
          {group.codeBytes && (
            <span class="rounded border border-base-300 px-1 font-mono text-xs" role="group" aria-label="Command bytes">
              {group.codeBytes}
            </span>
          )}
          {inline && hasParams && <ParameterBytes group={group} sel={sel} previewChar={previewChar} />}
        </div>
        <span class="shrink-0 font-mono text-xs text-base-content/75">{`${group.firstByte}..${group.lastByte}`}</span>
      </div>
      {!inline && hasParams && (
        <div class="mt-1">
          <ParameterBytes group={group} sel={sel} previewChar={previewChar} />
        </div>
      )}
      {!group.paired && <p class="mt-1 text-sm text-base-content/80">{group.detail}</p>}
      {group.showsStyle && group.style && <StyleBadges style={group.style} defaults={defaults} />}
      {group.lifecycle === 'buffered' && <span class="badge badge-warning badge-xs mt-1">Not printed</span>}
      {active && group.annotation && <AnnotationLine annotation={group.annotation} />}
    </div>
  );
});
