import { describe, expect, it } from 'vitest';

import { isCapsuleMenuTarget, MenuPointerDown } from './menu-pointer-down';

type Step = { press: number } | { at: number; seq?: number; counts: boolean };

describe('menu pointer-down', () => {
  it.each<[string, Step[]]>([
    ['no press was recorded', [{ at: 0, seq: 5, counts: false }]],
    ['an event 100 ms after the press, then later events of its sequence', [
      { press: 1000 },
      { at: 1100, seq: 20, counts: true },
      { at: 1900, seq: 20, counts: true },
      { at: 1900, seq: 21, counts: false },
    ]],
    ['an event exactly 500 ms after the press', [{ press: 1000 }, { at: 1500, seq: 7, counts: true }]],
    ['an event 501 ms after the press', [{ press: 1000 }, { at: 1501, seq: 7, counts: false }]],
    ['an event stamped before the press (clock moved back)', [{ press: 1000 }, { at: 999, seq: 7, counts: false }]],
    ['an event without a sequence attributes nothing', [
      { press: 1000 },
      { at: 1200, counts: true },
      { at: 1600, seq: 8, counts: false },
    ]],
    ['a new press forgets the sequence of the last one', [
      { press: 1000 },
      { at: 1100, seq: 20, counts: true },
      { press: 5000 },
      { at: 5600, seq: 20, counts: false },
    ]],
  ])('%s', (_case, steps) => {
    let now = 0;
    const menu = new MenuPointerDown(() => now);
    for (const step of steps) {
      if ('press' in step) {
        now = step.press;
        menu.record();
        continue;
      }
      now = step.at;
      expect(menu.counts({ source: 'mouse', mouse_seq: step.seq }), JSON.stringify(step)).toBe(step.counts);
    }
  });
});

/** A capsule bar with a button, an open group and a divider, and a button of another surface. */
function fixture(): Element {
  document.body.innerHTML = `
    <div data-capsule-frame>
      <div class="capsule-bar">
        <button data-executable-id="app:core/copy"><svg><path id="icon"></path></svg></button>
        <span class="capsule-group">
          <button data-group-button="g1" id="group"></button>
          <div data-capsule-portal data-group-popup="g1"><div class="capsule-arc-button" id="arc-slot"></div></div>
        </span>
        <span class="capsule-divider" id="divider"></span>
      </div>
    </div>
    <button data-executable-id="app:core/copy" id="elsewhere"></button>`;
  return document.querySelector('[data-capsule-frame]')!;
}

describe('capsule menu targets', () => {
  const el = (selector: string) => document.querySelector(selector);

  it.each([
    ['the icon inside an executable button', '#icon', true],
    ['a group button', '#group', true],
    ['a slot inside a group popup', '#arc-slot', true],
    ['the popup itself', '[data-group-popup]', true],
    ['a divider of the bar', '#divider', false],
    ['the frame around the bar', '[data-capsule-frame]', false],
    ['a button outside the capsule', '#elsewhere', false],
  ])('%s: %s', (_case, selector, expected) => {
    const frame = fixture();
    expect(isCapsuleMenuTarget(el(selector), frame)).toBe(expected);
  });

  it('answers no without a target or a frame', () => {
    const frame = fixture();
    expect(isCapsuleMenuTarget(null, frame)).toBe(false);
    expect(isCapsuleMenuTarget(el('#icon'), null)).toBe(false);
  });
});
