// Global types of the front end.
declare global {
  namespace App {}
}

export {};
