// team_suggestions.ts — the club names offered under the team filter while the user types. A
// save holds thousands of clubs; a suggestion list of every one of them costs the page thousands
// of elements, so only names that hold the typed text (any letter case) are offered, at most
// `limit` of them, in the order the game listed them.
export function teamSuggestions(names: readonly string[], typed: string, limit = 50): string[] {
  const needle = typed.trim().toLowerCase();
  const out: string[] = [];
  for (const name of names) {
    if (out.length >= limit) break;
    if (needle === '' || name.toLowerCase().includes(needle)) out.push(name);
  }
  return out;
}
