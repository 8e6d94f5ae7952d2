// The text style in force, as a row of badges.
export function StyleBadges({ style, defaults }) {
  const badge = (key, text, active, title) => (
    <span key={key} class={'badge badge-xs font-mono ' + (active ? 'badge-primary style-on' : 'badge-ghost opacity-70')} title={title}>
      {text}
    </span>
  );
  const sel = (on) => (on ? 'selected' : 'not selected');
  const onOff = (on) => (on ? 'on' : 'off');
  const codePageText = style.encoding != null ? style.encoding : 'page ' + style.code_page;
  const codePageDefault =
    defaults && style.code_page === defaults.code_page && style.international_character_set === defaults.international_character_set;
  const spacingDefault = defaults && style.line_spacing_dots === defaults.line_spacing_dots;
  return (
    <div class="mt-1 flex flex-wrap gap-1" role="group" aria-label="Text style">
      <span class="join">
        {badge('fa', 'A', style.font === 'A', 'Font A: ' + sel(style.font === 'A'))}
        {badge('fb', 'B', style.font === 'B', 'Font B: ' + sel(style.font === 'B'))}
      </span>
      {badge('b', 'B', style.emphasized, 'Bold (Emphasized): ' + onOff(style.emphasized))}
      {badge(
        'u',
        'U',
        style.underline_thickness > 0,
        style.underline_thickness > 0 ? `Underline: on, ${style.underline_thickness} dot` : 'Underline: off',
      )}
      {badge('r', '◧', style.reversed, 'White on black (Reverse): ' + onOff(style.reversed))}
      <span class="join">
        {badge('jl', '⇤', style.justification === 'left', 'Align left: ' + sel(style.justification === 'left'))}
        {badge('jc', '≡', style.justification === 'center', 'Align centre: ' + sel(style.justification === 'center'))}
        {badge('jr', '⇥', style.justification === 'right', 'Align right: ' + sel(style.justification === 'right'))}
      </span>
      {badge(
        'w',
        style.width_magnification + 'xW',
        style.width_magnification > 1,
        'Character width: x' + style.width_magnification + (style.width_magnification > 1 ? '' : ' (default)'),
      )}
      {badge(
        'h',
        style.height_magnification + 'xH',
        style.height_magnification > 1,
        'Character height: x' + style.height_magnification + (style.height_magnification > 1 ? '' : ' (default)'),
      )}
      {badge(
        'cp',
        codePageText,
        !codePageDefault,
        'Code page: ' + codePageText + ', ' + style.international_character_set + (codePageDefault ? ' (default)' : ''),
      )}
      {badge(
        'ls',
        '↕' + style.line_spacing_dots,
        !spacingDefault,
        'Line spacing: ' + style.line_spacing_dots + ' dots' + (spacingDefault ? ' (default)' : ''),
      )}
      {badge(
        'cs',
        '↔' + style.right_side_character_spacing_dots,
        style.right_side_character_spacing_dots > 0,
        'Character spacing: ' +
          style.right_side_character_spacing_dots +
          ' dots' +
          (style.right_side_character_spacing_dots > 0 ? '' : ' (default)'),
      )}
    </div>
  );
}
