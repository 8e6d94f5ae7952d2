// Checks of the values in the server's JSON answers.
export const isSafeInt = (v) => Number.isSafeInteger(v);
export const isText = (v) => typeof v === 'string';
export const inRange = (v, max) => Number.isInteger(v) && v >= 0 && v <= max;
export const nullOr = (v, check) => v === null || check(v);
