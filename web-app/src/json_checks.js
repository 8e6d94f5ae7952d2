// Checks of the values in the server's JSON answers.
export const isSafeInt = (v) => Number.isSafeInteger(v);
export const isText = (v) => typeof v === 'string';
export const inRange = (v, max) => Number.isInteger(v) && v >= 0 && v <= max;
export const nullOr = (v, check) => v === null || check(v);

// A stream event's JSON: { value } when it parses, else { error } with the parser's error.
export function parseJson(text) {
  try {
    return { value: JSON.parse(text) };
  } catch (error) {
    return { error };
  }
}
