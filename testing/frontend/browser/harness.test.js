// The test setup itself: pages are served under the shell's policy, and a page that breaks
// it, or writes an error to the console, fails its test.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { POLICY } from '../support/policy.js';
import { checkProblems, useBrowser } from '../support/browser.js';

const { pageTest } = useBrowser();

pageTest('pages are served under the policy with the page interface in place', {}, async ({ page }) => {
  const response = await page.goto(page.url());
  assert.equal(response.headers()['content-security-policy'], POLICY);
  assert.equal(await page.evaluate(() => typeof window.__BRELVANO__.core.invoke), 'function');
  assert.equal(await page.evaluate(async () => typeof (await import('/js/dom.js')).h), 'function');
});

pageTest('an inline script, a foreign font and a console error are all caught', {}, async ({ page, expectError }) => {
  // Chromium writes each violation to the console as well; both are caught.
  expectError(/^policy: script-src/);
  expectError(/^console: .*script-src/);
  expectError(/^policy: font-src/);
  expectError(/^console: .*font-src/);
  expectError(/^console: .*boom/);
  await page.evaluate(async () => {
    const script = document.createElement('script');
    script.textContent = 'window.ran = true';
    document.body.append(script);
    const font = new FontFace('Elsewhere', 'url(http://localhost:9/x.woff2)');
    await font.load().catch(() => {});
    console.error('boom');
  });
  assert.equal(await page.evaluate(() => window.ran), undefined);
});

test('an undeclared problem fails the test, and so does a declared one that never came', () => {
  assert.throws(() => checkProblems(['policy: script-src blocked inline'], []), /unexpected policy/);
  assert.throws(() => checkProblems([], [/boom/]), /expected but not seen/);
  assert.doesNotThrow(() => checkProblems(['console: boom'], [/boom/]));
});
