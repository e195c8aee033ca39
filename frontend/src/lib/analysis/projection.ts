// projection.ts — the projected-profile rules shared by the player panel and the Growth page:
// the attribute groups, the projected values of one scenario at a horizon, and the CA change.
import { roundHalfUp } from './format';

export type Scenario = 'optimistic' | 'realistic' | 'pessimistic';
export const scenarios: Scenario[] = ['optimistic', 'realistic', 'pessimistic'];

export interface ProjectionYear {
  year: number;
  age: number;
  ca: number;
  attrs: number[];
  groups: Record<string, number>;
}

export interface ProjectionAnswer {
  scenarios: Record<Scenario, ProjectionYear[]>;
  attr_order?: string[];
  current?: number[];
  factors?: Record<string, number | null>;
  age_estimated?: boolean;
}

export const profileGroups: { id: string; heading: string; attrs: string[] }[] = [
  { id: 'technical', heading: 'projGroup_technical', attrs: ['corners', 'crossing', 'dribbling', 'finishing', 'first_touch', 'free_kick_taking', 'heading', 'long_shots', 'long_throws', 'marking', 'passing', 'penalty_taking', 'tackling', 'technique'] },
  { id: 'mental', heading: 'projGroup_mental', attrs: ['aggression', 'anticipation', 'bravery', 'composure', 'concentration', 'decisions', 'determination', 'flair', 'leadership', 'off_the_ball', 'positioning', 'teamwork', 'vision', 'work_rate'] },
  { id: 'physical', heading: 'projGroup_physical', attrs: ['acceleration', 'agility', 'balance', 'jumping_reach', 'natural_fitness', 'pace', 'stamina', 'strength'] },
  { id: 'goalkeeper', heading: 'projGroup_goalkeeping', attrs: ['aerial_reach', 'command_of_area', 'communication', 'eccentricity', 'handling', 'kicking', 'one_on_ones', 'punching', 'reflexes', 'rushing_out', 'throwing'] }
];

// The scenario's last entry with 1 <= year <= h, or null.
export function projectedYear(list: readonly ProjectionYear[] | undefined, h: number): ProjectionYear | null {
  const within = (list ?? []).filter((y) => y.year >= 1 && y.year <= h);
  return within.length ? within[within.length - 1] : null;
}

export interface ProfileLine {
  attr: string;
  now: number;
  then: number;
  delta: number;
}

// The profile groups for a year: unchanged attributes only with `all`, empty groups dropped.
export function profile(a: ProjectionAnswer, year: ProjectionYear | null, goalkeeper: boolean, all: boolean) {
  if (!year || !a.attr_order || !a.current) return [];
  const order = a.attr_order;
  const current = a.current;
  return profileGroups
    .filter((g) => g.id !== 'goalkeeper' || goalkeeper)
    .map((g) => ({
      ...g,
      lines: g.attrs.flatMap((attr): ProfileLine[] => {
        const i = order.indexOf(attr);
        const projected = year.attrs[i];
        if (i < 0 || typeof projected !== 'number') return [];
        const now = current[i];
        const then = roundHalfUp(projected);
        return all || then !== now ? [{ attr, now, then, delta: then - now }] : [];
      })
    }))
    .filter((g) => g.lines.length > 0);
}
