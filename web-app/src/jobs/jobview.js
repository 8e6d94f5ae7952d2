// Turns a job's command trace into the groups that the job page shows.
//
// Commands are told apart by the category the job view gives each of them (the renderer's
// command table holds it), never by the name shown to the user.
const TEXT = 'text';
const LINE_FEED = 'line_feed';
// The categories whose commands show the text style: text and what prints it.
const STYLE_CATEGORIES = new Set([TEXT, LINE_FEED, 'feed']);
export const MAX_PARAMETER_TOKENS = 256;

const tokens = (text) => (text || '').split(' ').filter((t) => t !== '');
const codeOf = (command) => command.code_bytes || '';
const singleCharacter = (text) => typeof text === 'string' && [...text].length === 1;

// The box around everything a group draws on the paper (paints and line-feed arrows), or
// null when it draws nothing.
function extentOf(effects) {
  let left = Infinity;
  let right = -Infinity;
  let top = Infinity;
  let bottom = -Infinity;
  const add = (x, y, width, height) => {
    left = Math.min(left, x);
    right = Math.max(right, x + width);
    top = Math.min(top, y);
    bottom = Math.max(bottom, y + height);
  };
  for (const effect of effects) {
    if (effect.type === 'paint') add(effect.bounds.x, effect.bounds.y, effect.bounds.width, effect.bounds.height);
    else if (effect.type === 'motion') {
      add(effect.before.x, effect.before.y, 0, 0);
      add(effect.after.x, effect.after.y, 0, 10);
    }
  }
  return left === Infinity ? null : { x: left, width: right - left, top, bottom };
}

function finishGroup(sheetNumber, commands, style) {
  const first = commands[0];
  const last = commands[commands.length - 1];
  const name = first.name;
  const code = codeOf(first);
  const category = first.category;
  const perCommand = commands.map((c) => tokens(c.capped_parameter_bytes));
  const paired = category === TEXT && perCommand.every((t) => t.length === 1);
  const params = [];
  perCommand.forEach((list, index) => {
    for (const hex of list) {
      if (params.length >= MAX_PARAMETER_TOKENS) return;
      const detail = commands[index].detail;
      params.push({ hex, char: paired && singleCharacter(detail) ? detail : null, command: index });
    }
  });
  let detail;
  if (category === TEXT) detail = commands.map((c) => c.detail).join('');
  else if (category === LINE_FEED && commands.length > 1) detail = `${commands.length}x ${first.detail}`;
  else detail = first.detail;
  // "Not printed" only when none of the group's bytes reached the paper.
  const lifecycle = commands.some((c) => c.paint_lifecycle === 'committed')
    ? 'committed'
    : commands.some((c) => c.paint_lifecycle === 'buffered')
      ? 'buffered'
      : null;
  const effects = [];
  commands.forEach((c, index) => (c.effects || []).forEach((effect) => effects.push({ ...effect, command: index })));
  return {
    extent: extentOf(effects),
    id: `sheet-${sheetNumber}:bytes-${first.byte_start}-${last.byte_end}`,
    sheet: sheetNumber,
    commands,
    name,
    firstByte: first.byte_start + 1,
    lastByte: last.byte_end,
    codeBytes: code,
    fixedParameters: commands.length === 1 && first.fixed_parameters === true,
    params,
    paired,
    printsImage: category === 'image',
    showsStyle: STYLE_CATEGORIES.has(category),
    totalParameterBytes: commands.reduce((sum, c) => sum + (c.total_parameter_bytes || 0), 0),
    detail,
    annotation: first.annotation || null,
    lifecycle,
    effects,
    style,
  };
}

export function buildJobGroups(job) {
  const groups = [];
  let byteCount = 0;
  let style = null;
  for (const sheet of job.sheets || []) {
    const lists = [];
    for (const command of sheet.commands || []) {
      if (command.byte_end > byteCount) byteCount = command.byte_end;
      const open = lists[lists.length - 1];
      const previous = open ? open[open.length - 1] : null;
      const category = command.category;
      // Runs of text and of line feeds are one group each.
      const joins =
        previous &&
        previous.byte_end === command.byte_start &&
        previous.category === category &&
        (category === TEXT || category === LINE_FEED);
      if (joins) open.push(command);
      else lists.push([command]);
    }
    for (const list of lists) {
      for (const command of list) if (command.text_style) style = command.text_style;
      groups.push(finishGroup(sheet.number, list, style));
    }
  }
  return { groups, byteCount };
}

// Consecutive rectangles on one line (same top, not moving left) merged into runs.
export function mergeRuns(rects) {
  const runs = [];
  for (const r of rects) {
    const run = runs[runs.length - 1];
    if (run && run.y === r.y && r.x >= run.x) {
      const right = Math.max(run.x + run.width, r.x + r.width);
      run.width = right - run.x;
      run.height = Math.max(run.height, r.height);
    } else {
      runs.push({ ...r });
    }
  }
  return runs;
}

export const paintsOf = (group) => group.effects.filter((e) => e.type === 'paint').map((e) => e.bounds);

// Where a line feed's arrow starts: the end of the text printed on the line being left,
// looked for in the groups before position `end`.
export function motionSource(earlierGroups, before, end = earlierGroups.length) {
  for (let i = end - 1; i >= 0; i--) {
    const covering = paintsOf(earlierGroups[i]).filter((r) => r.y <= before.y && before.y <= r.y + r.height);
    if (covering.length) {
      const right = Math.max(...covering.map((r) => r.x + r.width));
      const top = Math.min(...covering.map((r) => r.y));
      const bottom = Math.max(...covering.map((r) => r.y + r.height));
      return { x: right, top, bottom };
    }
  }
  return { x: before.x, top: before.y, bottom: before.y };
}
