// columns.ts — the attribute groups and the column choices of the grid's tool bar: which
// attributes can be added as columns, and what a group button does and whether it shows pressed.
import { infoColumns } from './cells';

export interface AttributeGroup {
  id: string;
  names: readonly string[];
  // Whether only the names that the game's `attributes` answer lists are added.
  listed: boolean;
}

export const hiddenNames = [
  'left_foot', 'right_foot', 'dirtiness', 'consistency', 'important_matches', 'injury_proneness',
  'versatility'
] as const;
export const personalityNames = [
  'adaptability', 'ambition', 'loyalty', 'pressure', 'professionalism', 'sportsmanship',
  'temperament', 'controversy'
] as const;

export const attributeGroups: readonly AttributeGroup[] = [
  { id: 'technical', listed: true, names: ['corners', 'crossing', 'dribbling', 'finishing', 'first_touch', 'free_kick_taking', 'heading', 'long_shots', 'long_throws', 'marking', 'passing', 'penalty_taking', 'tackling', 'technique'] },
  { id: 'mental', listed: true, names: ['aggression', 'anticipation', 'bravery', 'composure', 'concentration', 'decisions', 'determination', 'flair', 'leadership', 'off_the_ball', 'positioning', 'teamwork', 'vision', 'work_rate'] },
  { id: 'physical', listed: true, names: ['acceleration', 'agility', 'balance', 'jumping_reach', 'natural_fitness', 'pace', 'stamina', 'strength'] },
  { id: 'goalkeeper', listed: true, names: ['aerial_reach', 'command_of_area', 'communication', 'eccentricity', 'handling', 'kicking', 'one_on_ones', 'punching', 'reflexes', 'rushing_out', 'throwing'] },
  { id: 'hidden', listed: false, names: hiddenNames },
  { id: 'personality', listed: false, names: personalityNames }
];

// The attribute columns that can be added: the game's attribute names in their order, then the
// hidden attributes and the personality values.
export function addableAttributes(attributeNames: readonly string[]): string[] {
  return [...attributeNames, ...hiddenNames, ...personalityNames];
}

function groupMembers(group: AttributeGroup, addable: readonly string[]): string[] {
  return group.names.filter((n) => !group.listed || addable.includes(n));
}

// A group button's click: keep the info columns (or, with shift, every column) and append the
// group's attributes that are not there yet.
export function groupColumns(columns: readonly string[], group: AttributeGroup, addable: readonly string[], shift: boolean): string[] {
  const kept = shift ? [...columns] : columns.filter((c) => c in infoColumns);
  for (const name of groupMembers(group, addable)) if (!kept.includes(name)) kept.push(name);
  return kept;
}

export function groupPressed(columns: readonly string[], group: AttributeGroup, addable: readonly string[]): boolean {
  const members = groupMembers(group, addable);
  return members.length > 0 && members.every((n) => columns.includes(n));
}
