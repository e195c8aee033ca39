// invoke_script.ts — a scripted `invoke` for unit tests, never part of the program: each command
// answers from the script the test sets, and the commands sent are kept in order. A test file
// puts it in place of the real one with `vi.mock('$lib/invoke', () => import('$lib/invoke_script'))`.
export type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

// The commands sent since the script was last set.
export const calls: string[] = [];

let script: Answers = {};

// Sets the script and forgets the commands sent; returns it, so that a test can change an answer
// later on.
export function answerWith(answers: Answers): Answers {
  calls.length = 0;
  script = answers;
  return answers;
}

export async function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  calls.push(cmd);
  const answer = script[cmd];
  if (!answer) throw `not_implemented: ${cmd}`;
  return answer(args);
}
