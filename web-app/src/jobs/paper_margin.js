// The paper margin around the sheets, on or off as the user last chose it.
export const MARGIN_KEY = 'kestrove.paper_margin';
export const MARGIN_X = 18;
export const MARGIN_Y = 24;

export function readMargin() {
  try {
    const value = window.localStorage.getItem(MARGIN_KEY);
    return value !== 'false';
  } catch {
    return true;
  }
}

export function writeMargin(on) {
  try {
    window.localStorage.setItem(MARGIN_KEY, on ? 'true' : 'false');
  } catch {
    // storage unavailable: the choice lasts until the page is reloaded
  }
}
