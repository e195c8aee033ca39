// The Analysis page in a real browser against the headless host and the simulator: choosing the
// user's club by hand and dropping the choice, the squad gap of the chosen club, similar players
// for a picked player, the radar, and the page in Turkish.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { invokeFromPage, openSession } from './browser.mjs';

describe('the Analysis page', () => {
  let host;
  let browser;
  let page;
  let problems;

  let session;
  before(async () => {
    session = await openSession({ players: 300, connect: true });
    ({ host, browser, page, problems } = session);
  });

  after(() => session?.close());

  const call = async (cmd, args = {}) => (await invokeFromPage(page, cmd, args)).value;

  it('chooses a club by hand, shows its squad gap, and drops the choice again', async () => {
    const teams = await call('team_names');
    const club = teams[1];
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Analysis' }).click();
    const ana = page.getByTestId('analysis-page');
    await ana.waitFor();
    await ana.getByRole('combobox', { name: 'Pick a club' }).selectOption(club);
    await ana.getByTestId('shown-club').filter({ hasText: club }).waitFor();
    assert.equal(await ana.getByText('set manually', { exact: true }).count(), 1);
    assert.equal((await call('my_club')).override, club);

    await ana.getByRole('tab', { name: 'Squad gaps' }).click();
    const table = ana.getByTestId('gap-table');
    await table.waitFor();
    const expected = await call('squad_gap', { team: club, years: 0 });
    assert.equal(await table.locator('tbody tr').count(), expected.groups.length);
    assert.equal(await ana.getByTestId('first11').innerText(), `First eleven: ${expected.first11.toFixed(1)}`);
    // A horizon of two years asks again.
    await ana.getByRole('combobox', { name: 'Years' }).selectOption('2');
    await table.waitFor();

    await ana.getByRole('button', { name: 'Use detected club' }).click();
    await ana.getByRole('button', { name: 'Use detected club' }).waitFor({ state: 'detached' });
    assert.equal((await call('my_club')).override, null);
  });

  it('lists similar players for a picked player, sorted by similarity, and sorts by a header', async () => {
    const ana = page.getByTestId('analysis-page');
    await ana.getByRole('tab', { name: 'Similar players' }).click();
    assert.equal(await ana.getByText('No player chosen').count() + (await ana.getByTestId('similar-target').count()), 1);
    const first = (await call('search', { q: { sort_by: 'name', limit: 50 } })).rows.find((r) => r.last_name.length > 2 && r.first_name.length > 2);
    await ana.getByRole('searchbox', { name: 'Search players' }).fill(first.last_name);
    await ana.getByRole('button', { name: new RegExp(first.last_name) }).first().click();
    await ana.getByTestId('similar-target').filter({ hasText: first.last_name }).waitFor();
    const table = ana.getByTestId('similar-table');
    await table.waitFor({ timeout: 30_000 });
    const sims = await table.locator('tbody tr td:last-child').allInnerTexts();
    assert.ok(sims.length > 0);
    const values = sims.map((s) => Number(s.replace('%', '')));
    assert.deepEqual(values, [...values].sort((a, b) => b - a));
    assert.ok(sims.every((s) => /^\d{1,3}%$/.test(s)), sims.join());

    await ana.getByRole('button', { name: 'Age', exact: true }).click();
    const ages = (await table.locator('tbody tr td:nth-child(3)').allInnerTexts()).map(Number);
    assert.deepEqual(ages, [...ages].sort((a, b) => b - a));
    assert.match(await table.getByRole('columnheader', { name: /Age/ }).innerText(), /Age ▼/);

    // A CA minimum above every player leaves the table empty.
    await ana.getByRole('spinbutton', { name: 'Min CA' }).fill('200');
    await ana.getByText('Nothing to show').waitFor();
  });

  it('shows the radar with its total, then the page in Turkish', async () => {
    const ana = page.getByTestId('analysis-page');
    await ana.getByRole('tab', { name: 'Radar' }).click();
    await ana.getByTestId('radar-total').waitFor({ timeout: 30_000 });
    const radar = await call('radar', { filter: { limit: 200 } });
    const shown = Math.min(200, radar.total);
    assert.equal(
      await ana.getByTestId('radar-total').innerText(),
      `Total: ${shown < radar.total ? `${shown} / ${radar.total}` : radar.total}`
    );
    await page.getByRole('button', { name: 'TR', exact: true }).click();
    await ana.getByRole('tab', { name: 'Kadro boşlukları' }).waitFor();
    assert.match(await ana.getByTestId('radar-total').innerText(), /^Toplam: /);
    await page.getByRole('button', { name: 'EN', exact: true }).click();
    assert.deepEqual(problems, []);
  });
});
