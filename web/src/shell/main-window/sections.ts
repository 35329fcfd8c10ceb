// Sections of the main window, in navigation order, with their text keys.

export type SectionId =
  | 'translation'
  | 'capsule'
  | 'ocr'
  | 'services'
  | 'extensions'
  | 'library'
  | 'statistics'
  | 'workflows'
  | 'shortcuts'
  | 'settings'
  | 'about'
  | 'account';

export interface NavGroup {
  id: 'core' | 'extensions' | 'tools' | 'system';
  labelKey: string;
  sections: Array<{ id: SectionId; labelKey: string }>;
}

export const NAV_GROUPS: readonly NavGroup[] = [
  {
    id: 'core',
    labelKey: 'mainPanel.sectionLabel.core',
    sections: [
      { id: 'translation', labelKey: 'terms.translation' },
      { id: 'capsule', labelKey: 'mainPanel.nav.capsule' },
      { id: 'ocr', labelKey: 'terms.ocr' },
    ],
  },
  {
    id: 'extensions',
    labelKey: 'mainPanel.sectionLabel.extensions',
    sections: [
      { id: 'services', labelKey: 'mainPanel.nav.services' },
      { id: 'extensions', labelKey: 'mainPanel.nav.extensions' },
    ],
  },
  {
    id: 'tools',
    labelKey: 'mainPanel.sectionLabel.tools',
    sections: [
      { id: 'library', labelKey: 'mainPanel.nav.library' },
      { id: 'statistics', labelKey: 'mainPanel.nav.statistics' },
    ],
  },
  {
    id: 'system',
    labelKey: 'mainPanel.sectionLabel.system',
    sections: [
      { id: 'workflows', labelKey: 'mainPanel.nav.workflows' },
      { id: 'shortcuts', labelKey: 'mainPanel.nav.shortcuts' },
      { id: 'settings', labelKey: 'mainPanel.nav.settings' },
      { id: 'about', labelKey: 'mainPanel.nav.about' },
    ],
  },
];

/** Navigation order; `account` has no entry and counts as last. */
export const SECTION_ORDER: readonly SectionId[] = [...NAV_GROUPS.flatMap((group) => group.sections.map((s) => s.id)), 'account'];

export const SECTION_LABEL_KEYS: Record<SectionId, string> = {
  ...(Object.fromEntries(NAV_GROUPS.flatMap((group) => group.sections.map((s) => [s.id, s.labelKey]))) as Record<SectionId, string>),
  account: 'mainPanel.nav.account',
};

export const INITIAL_SECTION: SectionId = 'translation';

export type SettingsTab = 'preferences' | 'storage';
export type SectionTab = 'settings' | 'history';

export function isSectionId(value: unknown): value is SectionId {
  return typeof value === 'string' && (SECTION_ORDER as readonly string[]).includes(value);
}

/** Slide direction of the new content: from below when it stands below the old one. */
export function slideDirection(from: SectionId, to: SectionId): 'up' | 'down' {
  return SECTION_ORDER.indexOf(to) > SECTION_ORDER.indexOf(from) ? 'up' : 'down';
}

export interface ScreenView {
  screen: string;
  params: Record<string, string>;
}

/** The analytics screen of a section (and its tab, for the tabbed sections). */
export function screenViewOf(section: SectionId, tab: string | undefined): ScreenView {
  if ((section === 'translation' || section === 'settings' || section === 'ocr') && tab) {
    return { screen: `main/${section}/${tab}`, params: { surface: 'main', section, tab } };
  }
  return { screen: `main/${section}`, params: { surface: 'main', section } };
}
