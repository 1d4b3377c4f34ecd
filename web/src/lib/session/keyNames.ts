// Names of keys as the page's language prints them on keyboards ("Strg", "Entf", "Suppr"), joined
// into combinations the way each of them writes one: "Ctrl+Alt+Del".
import { i18n } from '../../i18n';
import type { Catalogue } from '../../i18n/en';

export type KeyName = keyof Catalogue['keys'];

export function keyLabel(names: readonly KeyName[]): string {
  return names.map((name) => i18n.t(`keys.${name}`)).join('+');
}
