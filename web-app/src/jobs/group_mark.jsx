// One group's mark on the paper: its outline, hit areas, labels and line-feed arrows.
import { isHttpUrl } from '../util.js';
import { mergeRuns, motionSource, paintsOf } from './jobview.js';
import { annotationAction } from './annotation.jsx';
import { memo } from './memo.js';

// The 11 px label font, in dots: the width of one character and the height of one line.
const LABEL_CHAR = 6.7;
const LABEL_LINE = 13;
const ACTION_BOX = 14;
const GAP = 4;

// A symbol's content and its action, on the side of the symbol with more room on the sheet, in
// as many lines as the symbol is high. When neither side has room for a few characters, they go
// below the symbol, or above it, where that covers none of `others` (the sheet's other paints),
// and else inside the symbol's top edge, over nothing but the symbol itself.
// The content is cut, with "…", only when it does not fit there; the panel shows it whole.
function besideSymbol(r, sheetWidth, sheetHeight, others, text) {
  const right = sheetWidth - (r.x + r.width) - GAP;
  const left = r.x - GAP;
  const besides = Math.max(right, left) >= ACTION_BOX + GAP + 8 * LABEL_CHAR;
  const onRight = !besides || right >= left;
  const lineCount = besides ? Math.max(1, Math.floor(r.height / LABEL_LINE)) : 2;
  const height = lineCount * LABEL_LINE + 2;
  const free = (x, top, width) =>
    top >= 0 &&
    top + height <= sheetHeight &&
    others.every((o) => o.x >= x + width || o.x + o.width <= x || o.y >= top + height || o.y + o.height <= top);
  const outside = Math.max(sheetWidth - r.x, ACTION_BOX + GAP + 8 * LABEL_CHAR);
  let room = besides ? Math.max(right, left) : outside;
  let top = r.y;
  let edge = onRight ? (besides ? r.x + r.width + GAP : r.x) : r.x - GAP;
  if (!besides) {
    const below = r.y + r.height + GAP;
    const above = r.y - GAP - height;
    if (free(r.x, below, outside)) top = below;
    else if (free(r.x, above, outside)) top = above;
    else {
      room = Math.max(1, r.width - 2 * GAP);
      top = r.y + GAP;
      edge = r.x + GAP;
    }
  }
  // The first line shares its room with the action.
  const widths = [];
  for (let i = 0; i < lineCount; i++) widths.push(Math.max(1, Math.floor((room - (i === 0 ? ACTION_BOX + GAP : 0)) / LABEL_CHAR)));
  const chars = [...text];
  const pieces = [];
  let at = 0;
  for (let i = 0; i < lineCount && at < chars.length; i++) {
    let piece = chars.slice(at, at + widths[i]);
    at += piece.length;
    if (i === lineCount - 1 && at < chars.length) piece = [...piece.slice(0, -1), '…'];
    pieces.push(piece.join(''));
  }
  // On the right the lines start at the symbol; on the left they end there.
  const action = { x: onRight ? edge : edge - ACTION_BOX, y: top };
  const lines = pieces.map((piece, i) => ({
    text: piece,
    x: i === 0 ? (onRight ? edge + ACTION_BOX + GAP : edge - ACTION_BOX - GAP) : edge,
    y: top + 11 + i * LABEL_LINE,
  }));
  return { action, lines, anchor: onRight ? 'start' : 'end' };
}

// Marks and entries are memoised: a hover re-renders only the ones whose state it changes.
export const GroupMark = memo(function GroupMark({
  group,
  sheetGroups,
  sheetWidth,
  sheetHeight,
  position,
  active,
  pinned,
  previewChar,
  sel,
  markRef,
  tabStop,
  onArrow,
}) {
  const paints = group.effects.filter((e) => e.type === 'paint');
  const motions = group.effects.filter((e) => e.type === 'motion');
  const perCommand = group.commands.map((_, i) => paints.filter((p) => p.command === i));
  const charRects = group.paired && perCommand.every((list) => list.length === 1);
  const rects = paints.map((p) => p.bounds);
  const outline = charRects ? mergeRuns(rects) : rects;
  const classes = 'trace-mark' + (active ? ' is-active' : '') + (pinned ? ' is-pinned' : '');
  const label = `Highlight ${group.name} group at bytes ${group.firstByte} to ${group.lastByte}`;
  const focus = () => sel.preview(group.id, 'paper');
  const blur = (event) => {
    if (!event.currentTarget.closest('.trace-group').contains(event.relatedTarget)) sel.leave(group.id);
  };
  const pin = (event) => {
    event.stopPropagation();
    if (pinned) sel.unpin();
    else sel.pin(group.id, 'paper');
  };
  // Each label lies beside what it labels: a character's byte below the character, a symbol's
  // content and its action beside the symbol, an image's size inside the image's top edge.
  const labels = [];
  if (charRects) {
    perCommand.forEach((list, i) => {
      if (!(previewChar && previewChar.group === group.id && previewChar.index === i)) return;
      const r = list[0].bounds;
      // The font's box reaches about 11 dots above the baseline and 4 below it.
      const below = r.y + r.height + LABEL_LINE + 4 <= sheetHeight;
      labels.push(
        <text
          key={'c' + i}
          class="trace-label"
          aria-hidden="true"
          data-testid="char-byte"
          x={r.x + r.width / 2}
          y={below ? r.y + r.height + LABEL_LINE : r.y - 4}
          text-anchor="middle"
        >
          {group.commands[i].capped_parameter_bytes}
        </text>,
      );
    });
  }
  if (active && group.printsImage) {
    rects.forEach((r, i) =>
      labels.push(
        <text key={'l' + i} class="trace-label" aria-hidden="true" data-testid="image-size" x={r.x + 2} y={r.y + 12}>
          {`${r.width} × ${r.height} dots`}
        </text>,
      ),
    );
  }
  if (active && group.annotation && rects.length) {
    const url = isHttpUrl(group.annotation.content);
    const title = url ? 'Open in browser and copy QR content' : 'Copy QR content';
    const others = sheetGroups.filter((g) => g !== group).flatMap(paintsOf);
    const place = besideSymbol(rects[0], sheetWidth, sheetHeight, others, group.annotation.label);
    const { x, y } = place.action;
    labels.push(
      <g
        key="a"
        class="trace-action"
        role="button"
        tabindex="0"
        aria-label={title}
        onFocus={focus}
        onBlur={blur}
        onClick={(e) => annotationAction(group.annotation, e)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            annotationAction(group.annotation, e);
          }
        }}
      >
        <title>{title}</title>
        <rect class="trace-action-box" x={x} y={y} width={ACTION_BOX} height={ACTION_BOX} rx="2" />
        {url ? (
          <path class="trace-icon" d={`M ${x + 4} ${y + 10} L ${x + 10} ${y + 4} M ${x + 6} ${y + 4} H ${x + 10} V ${y + 8}`} />
        ) : (
          <path class="trace-icon" d={`M ${x + 3} ${y + 5} h 6 v 6 h -6 Z M ${x + 5} ${y + 5} V ${y + 3} h 6 v 6 h -2`} />
        )}
      </g>,
      <text key="t" class="trace-label" aria-hidden="true" data-testid="annotation-label" text-anchor={place.anchor}>
        {place.lines.map((line, i) => (
          <tspan key={i} x={line.x} y={line.y}>
            {line.text}
          </tspan>
        ))}
      </text>,
    );
  }
  const motionPaths = motions.map((m) => {
    const source = motionSource(sheetGroups, m.before, position);
    const midY = (source.bottom + m.after.y) / 2;
    return { m, source, midY, path: `M ${source.x} ${source.bottom} V ${midY} H ${m.after.x} V ${m.after.y}` };
  });
  motionPaths.forEach(({ m, midY }, i) =>
    labels.push(
      <text key={'m' + i} class="trace-label" aria-hidden="true" x={(m.before.x + m.after.x) / 2} y={midY - 2} text-anchor="middle">
        LF
      </text>,
    ),
  );
  // The button holds the shapes; its labels and the QR action lie beside it, as a button's
  // name must hold the text it shows and a button holds no other control. Focus moving between
  // the mark and its QR action keeps the preview, and with it the action. (Only elements that
  // take the focus listen for it: chromium makes an SVG element that listens focusable.)
  return (
    <g
      class={'trace-group' + (active ? ' is-active' : '') + (pinned ? ' is-pinned' : '')}
      data-mark={group.id}
      onMouseEnter={() => sel.preview(group.id, 'paper')}
      onMouseLeave={() => sel.leave(group.id)}
    >
    <g
      ref={markRef}
      class={classes}
      role="button"
      tabindex={tabStop ? '0' : '-1'}
      aria-label={label}
      aria-pressed={pinned ? 'true' : 'false'}
      data-group={group.id}
      onFocus={focus}
      onBlur={blur}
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
            <rect
              key={'c' + i}
              class={'trace-char trace-hit' + (previewed ? ' is-previewed' : '')}
              x={r.x}
              y={r.y}
              width={Math.max(r.width, 1)}
              height={Math.max(r.height, 1)}
              onMouseEnter={() => sel.previewCharacter(group.id, i)}
              onMouseLeave={() => sel.clearCharacter()}
            />
          );
        })}
      {!charRects &&
        rects.map((r, i) => (
          <rect key={'h' + i} class="trace-hit" x={r.x} y={r.y} width={Math.max(r.width, 1)} height={Math.max(r.height, 1)} />
        ))}
      {motionPaths.map(({ m, source, path }, i) => (
        <g key={'m' + i}>
          <path class="trace-hit" d={path + ` V ${m.after.y + 8}`} stroke="transparent" stroke-width="8" fill="none" />
          <line class="trace-line" x1={source.x} y1={source.top} x2={source.x} y2={source.bottom} stroke-width="3" />
          <path class="trace-line" d={path} stroke-width="1.5" />
          <line class="trace-line" x1={m.after.x} y1={m.after.y} x2={m.after.x} y2={m.after.y + 8} stroke-width="1.5" />
          <path class="trace-head" d={`M ${m.after.x - 3} ${m.after.y + 5} L ${m.after.x} ${m.after.y + 10} L ${m.after.x + 3} ${m.after.y + 5} Z`} />
        </g>
      ))}
    </g>
    {labels.length > 0 && <g class="trace-labels">{labels}</g>}
    </g>
  );
});
