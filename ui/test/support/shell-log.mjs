// What the recording bridge was asked; tests set `dialogAnswer` and read the rest.
export const shellLog = { emitted: [], drags: [], dialogs: [], dialogAnswer: null };
