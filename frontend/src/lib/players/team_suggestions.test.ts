import { describe, expect, it } from 'vitest';
import { teamSuggestions } from './team_suggestions';

describe('team suggestions', () => {
  const names = ['Arsenal', 'Barnsley', 'Real Madrid', 'Real Sociedad', 'Galatasaray'];
  it.each([
    ['', 3, ['Arsenal', 'Barnsley', 'Real Madrid']],
    ['  real ', 50, ['Real Madrid', 'Real Sociedad']],
    ['SARAY', 50, ['Galatasaray']],
    ['ar', 2, ['Arsenal', 'Barnsley']],
    ['zzz', 50, []],
  ])('typed %j with at most %i names', (typed, limit, expected) => {
    expect(teamSuggestions(names, typed, limit)).toEqual(expected);
  });
});
