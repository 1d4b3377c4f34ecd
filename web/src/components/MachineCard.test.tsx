import { render, screen } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

import { MachineCard } from './MachineCard';

// The theme's colours as the page's style sheet defines them.
const css = readFileSync(resolve(__dirname, '../styles/globals.css'), 'utf8');
function themeColour(name: string): [number, number, number] {
  const match = css.match(new RegExp(`--color-${name}:\\s*#([0-9a-f]{6})`, 'i'));
  if (!match) throw new Error(`no colour ${name}`);
  const hex = match[1];
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

function luminance([r, g, b]: [number, number, number]): number {
  const channel = (value: number) => {
    const c = value / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

function contrast(a: [number, number, number], b: [number, number, number]): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// The list's card: surface-900 at 40 % over the page's surface-950.
const over = (top: [number, number, number], alpha: number, under: [number, number, number]) =>
  top.map((c, i) => c * alpha + under[i] * (1 - alpha)) as [number, number, number];
const listBackground = over(themeColour('surface-900'), 0.4, themeColour('surface-950'));

function textColourOf(element: HTMLElement): [number, number, number] {
  if (/\btext-white\b/.test(element.className)) return [255, 255, 255];
  const name = element.className.match(/\btext-(surface-\d+|online|accent)\b/)?.[1];
  if (!name) throw new Error(`no text colour on ${element.outerHTML}`);
  return themeColour(name);
}

describe('offline machine row', () => {
  it('keeps every text at a contrast of at least 4.5:1 and is not faded by opacity', () => {
    render(
      <MachineCard
        machine={{ id: 'm9', machine_name: 'Attic', os_info: 'Linux', is_online: false, last_seen: null }}
        onConnect={() => {}}
      />,
    );
    const row = screen.getByTestId('machine-row');
    expect(row.className).not.toMatch(/\bopacity-/);
    for (const text of [screen.getByText('Attic'), screen.getByText('Offline'), screen.getByText(/Linux/)]) {
      expect(contrast(textColourOf(text), listBackground)).toBeGreaterThanOrEqual(4.5);
    }
  });
});
