export const FIRST_YEAR = 2026;

export function initialYear(now = new Date()): number {
  return Math.max(now.getFullYear(), FIRST_YEAR);
}

// Every year from 2026, at least five, and always up to four years ahead.
export function yearChoices(now = new Date()): number[] {
  const count = Math.max(5, now.getFullYear() - FIRST_YEAR + 5);
  return Array.from({ length: count }, (_, i) => FIRST_YEAR + i);
}
