// labels.ts — the label of a staged edit in the interface's lists: the CA or PA column name, else
// the display name of the attribute, hidden attribute or personality field.
import { attrLabel, msg, type Lang } from '$lib/messages';
import type { Edit } from './staging';

export function editLabel(lang: Lang, edit: Pick<Edit, 'kind' | 'attr'>): string {
  if (edit.kind === 'ca') return msg(lang, 'col_ca');
  if (edit.kind === 'pa') return msg(lang, 'col_pa');
  return attrLabel(lang, edit.attr);
}
