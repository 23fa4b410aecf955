// The records the native side answers with, as the page reads them.

/** A [name, cost in US dollars] pair of the by-model and by-project lists. */
export type Amount = [string, number];

/** One of "none", "ok", "warn", "critical", "over"; the page uses it only as a class name. */
export type BudgetStatus = string;

export interface Summary {
  today: number;
  week: number;
  month: number;
  last30d: number;
  records: number;
  by_model: Amount[];
  by_project: Amount[];
  series14: number[];
  unpriced: string[];
  menubar?: string;
  budget: number | null;
  budget_status: BudgetStatus;
}

export interface Settings {
  monthly_budget: number | null;
  sync_remote_pricing: boolean;
  /** Unix seconds of the last price synchronisation. */
  last_pricing_sync: number | null;
}

/** What the updater's check answers when a newer release exists; handed back whole to install it. */
export interface UpdateHandle {
  version: string;
  [key: string]: unknown;
}
