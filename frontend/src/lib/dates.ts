// dates.ts — the date text rules of the interface: a valid date text is, after trimming, one to
// four digits, "-", one or two digits, "-", one or two digits, with a real month and day
// (February has 29 days in leap years of the Gregorian calendar).

const shape = /^(\d{1,4})-(\d{1,2})-(\d{1,2})$/;

export function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

export function daysInMonth(year: number, month: number): number {
  if (month === 2) return isLeapYear(year) ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

export function isValidDateText(text: string): boolean {
  const m = shape.exec(text.trim());
  if (!m) return false;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

// The reference date that counts (for ages, queries and presets): the trimmed text while its
// source is not "none" and it is a valid date text; otherwise null.
export function effectiveRefDate(refDate: string, refSource: 'none' | 'memory' | 'user'): string | null {
  return refSource !== 'none' && isValidDateText(refDate) ? refDate.trim() : null;
}
