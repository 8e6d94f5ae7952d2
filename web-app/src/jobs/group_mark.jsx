// One group's mark on the paper: its outline, hit areas, labels and line-feed arrows.
import { isHttpUrl } from '../util.js';
import { mergeRuns, motionSource } from './jobview.js';
import { annotationAction } from './annotation.jsx';
import { memo } from './memo.js';

// Marks and entries are memoised: a hover re-renders only the ones whose state it changes.
export const GroupMark = memo(function GroupMark({ group, sheetGroups, position, active, pinned, previewChar, sel, markRef, tabStop, onArrow }) {
  const paints = group.effects.filter((e) => e.type === 'paint');
  const motions = group.effects.filter((e) => e.type === 'motion');
  const perCommand = group.commands.map((_, i) => paints.filter((p) => p.command === i));
  const charRects = group.paired && perCommand.every((list) => list.length === 1);
  const rects = paints.map((p) => p.bounds);
  const outline = charRects ? mergeRuns(rects) : rects;
  const classes = 'trace-mark' + (active ? ' is-active' : '') + (pinned ? ' is-pinned' : '');
  const label = `Highlight ${group.name} group at bytes ${group.firstByte} to ${group.lastByte}`;
  const pin = (event) => {
    event.stopPropagation();
    if (pinned) sel.unpin();
    else sel.pin(group.id, 'paper');
  };
  return (
    <g
      ref={markRef}
      class={classes}
      role="button"
      tabindex={tabStop ? '0' : '-1'}
      aria-label={label}
      aria-pressed={pinned ? 'true' : 'false'}
      data-group={group.id}
      onMouseEnter={() => sel.preview(group.id, 'paper')}
      onMouseLeave={() => sel.leave(group.id)}
      onFocus={() => sel.preview(group.id, 'paper')}
      onBlur={() => sel.leave(group.id)}
      onClick={pin}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          pin(event);
        } else if (onArrow(event.key, group.id)) {
          event.preventDefault();
        }
      }}
    >
      {group.extent && (
        <rect
          class="trace-ring"
          x={group.extent.x - 3}
          y={group.extent.top - 3}
          width={group.extent.width + 6}
          height={group.extent.bottom - group.extent.top + 6}
          rx="2"
        />
      )}
      {outline.map((r, i) => (
        <rect key={'o' + i} class="trace-box" x={r.x} y={r.y} width={Math.max(r.width, 1)} height={Math.max(r.height, 1)} stroke-width="1" />
      ))}
      {charRects &&
        perCommand.map((list, i) => {
          const r = list[0].bounds;
          const previewed = previewChar && previewChar.group === group.id && previewChar.index === i;
          return (
            <g key={'c' + i}>
              <rect
                class={'trace-char trace-hit' + (previewed ? ' is-previewed' : '')}
                x={r.x}
                y={r.y}
                width={Math.max(r.width, 1)}
                height={Math.max(r.height, 1)}
                onMouseEnter={() => sel.previewCharacter(group.id, i)}
                onMouseLeave={() => sel.clearCharacter()}
              />
              {previewed && (
                <text class="trace-label" x={r.x + r.width / 2} y={r.y + r.height + 12} text-anchor="middle">
                  {group.commands[i].capped_parameter_bytes}
                </text>
              )}
            </g>
          );
        })}
      {!charRects &&
        rects.map((r, i) => (
          <rect key={'h' + i} class="trace-hit" x={r.x} y={r.y} width={Math.max(r.width, 1)} height={Math.max(r.height, 1)} />
        ))}
      {active &&
        group.printsImage &&
        rects.map((r, i) => (
          // Inside the image's top edge: below it the label would cover the next line.
          <text key={'l' + i} class="trace-label" data-testid="image-size" x={r.x + 2} y={r.y + 12}>
            {`${r.width} × ${r.height} dots`}
          </text>
        ))}
      {active &&
        group.annotation &&
        rects.slice(0, 1).map((r) => {
          const url = isHttpUrl(group.annotation.content);
          const title = url ? 'Open in browser and copy QR content' : 'Copy QR content';
          // The action sits inside the symbol's corner: below it, the marks of the next
          // lines would lie over it and take its clicks.
          const x = r.x + 2;
          const y = r.y + 2;
          return (
            <g key="a">
              <g
                class="trace-action"
                role="button"
                aria-label={title}
                onClick={(e) => annotationAction(group.annotation, e)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    annotationAction(group.annotation, e);
                  }
                }}
              >
                <title>{title}</title>
                <rect class="trace-action-box" x={x} y={y} width="14" height="14" rx="2" />
                {url ? (
                  <path class="trace-icon" d={`M ${x + 4} ${y + 10} L ${x + 10} ${y + 4} M ${x + 6} ${y + 4} H ${x + 10} V ${y + 8}`} />
                ) : (
                  <path
                    class="trace-icon"
                    d={`M ${x + 3} ${y + 5} h 6 v 6 h -6 Z M ${x + 5} ${y + 5} V ${y + 3} h 6 v 6 h -2`}
                  />
                )}
              </g>
              <text class="trace-label" x={r.x} y={r.y + r.height + 12}>
                {group.annotation.label}
              </text>
            </g>
          );
        })}
      {motions.map((m, i) => {
        const source = motionSource(sheetGroups, m.before, position);
        const after = m.after;
        const midY = (source.bottom + after.y) / 2;
        const path = `M ${source.x} ${source.bottom} V ${midY} H ${after.x} V ${after.y}`;
        return (
          <g key={'m' + i}>
            <path class="trace-hit" d={path + ` V ${after.y + 8}`} stroke="transparent" stroke-width="8" fill="none" />
            <line class="trace-line" x1={source.x} y1={source.top} x2={source.x} y2={source.bottom} stroke-width="3" />
            <path class="trace-line" d={path} stroke-width="1.5" />
            <line class="trace-line" x1={after.x} y1={after.y} x2={after.x} y2={after.y + 8} stroke-width="1.5" />
            <path class="trace-head" d={`M ${after.x - 3} ${after.y + 5} L ${after.x} ${after.y + 10} L ${after.x + 3} ${after.y + 5} Z`} />
            <text class="trace-label" x={(m.before.x + after.x) / 2} y={midY - 2} text-anchor="middle">
              LF
            </text>
          </g>
        );
      })}
    </g>
  );
});
