// Base-directory codes: a file call's `baseDir` names the folder its path is relative to.

export const BaseDirectory = Object.freeze({
  /** The per-application data folder (named by the application identifier). */
  AppData: 1,
});
