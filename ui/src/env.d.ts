/** The application's version, from the repository's VERSION file (see vite.config.ts). */
declare const __APP_VERSION__: string;
