// The interface runs in the client only; "/" is prerendered as an empty shell.
export const ssr = false;
export const prerender = true;
