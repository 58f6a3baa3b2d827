// reports.test.mjs: the "Отчёты и экспорт" dialog in headless Chromium against the real server: the report
// and the CSV of the open branch, and a CSV import checked first, refused with its lines, then made.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { pageTest } from '../support/session.mjs';

async function openReports(session) {
  await session.page.locator('#menuButton').click();
  await session.page.locator('#reportsMenuButton').click();
  await session.page.locator('#actionDialog .reports-panel').waitFor();
}

pageTest('reports: the open branch as PDF and CSV, and a CSV import with a dry run', async (session) => {
  const { page } = session;
  const kitchen = await session.seedItem('Кухня');
  await session.seedItem('Чайник', kitchen.id, { photos: 1, purchasePriceMinor: '350000' });
  await session.seedItem('Гараж');
  await session.open();
  await session.openLevels('Кухня');
  await openReports(session);
  const dialog = page.locator('#actionDialog');
  assert.equal(await dialog.locator('input[value="branch"]').isChecked(), true);
  await dialog.getByText('Открытый раздел: Кухня').waitFor();
  await dialog.getByText('Объекты появятся в разделе «Кухня».').waitFor();
  await session.shoot('reports-dialog');

  const [pdf] = await Promise.all([page.waitForEvent('download'), dialog.getByRole('button', { name: 'Скачать PDF' }).click()]);
  assert.match(pdf.suggestedFilename(), /^trovefold-inventory-Кухня-\d{4}-\d{2}-\d{2}\.pdf$/);
  assert.equal(readFileSync(await pdf.path()).subarray(0, 5).toString('latin1'), '%PDF-');
  await session.expectToast('Отчёт готов');

  const [csv] = await Promise.all([page.waitForEvent('download'), dialog.getByRole('button', { name: 'Скачать CSV' }).click()]);
  const text = readFileSync(await csv.path(), 'utf8');
  assert.ok(text.startsWith('\uFEFFid,parent id,path,name,'), text.slice(0, 40));
  assert.ok(text.includes(',Кухня,Чайник,,1,3500.00,3500.00,'), text);
  assert.ok(!text.includes('Гараж'), 'only the open branch');

  const input = dialog.locator('.reports-actions input[type="file"]');
  await input.setInputFiles({ name: 'bad.csv', mimeType: 'text/csv', buffer: Buffer.from('name;quantity\nЛожки;12\nВилки;ноль\n') });
  await dialog.getByText('Строка 3: Количество должно быть целым числом от 1 до 999999999').waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Импортировать' }).isHidden(), true);

  const good = 'HB.location,HB.name,HB.quantity,HB.labels\nЯщик,Ложки,12,Серебро\n,Вилки,6,\n';
  await input.setInputFiles({ name: 'good.csv', mimeType: 'text/csv', buffer: Buffer.from(good) });
  await dialog.getByText('Строк: 2 · будет создано объектов: 3, тегов: 1').waitFor();
  assert.equal((await session.items(kitchen.id)).length, 1, 'the dry run changes nothing');
  await dialog.getByRole('button', { name: 'Импортировать' }).click();
  await session.expectToast('Создано объектов: 3, тегов: 1');
  await page.locator('#actionBackdrop').waitFor({ state: 'hidden' });
  const names = (await session.items(kitchen.id)).map((item) => item.name).sort();
  assert.deepEqual(names, ['Вилки', 'Чайник', 'Ящик']);
  await session.card('Ящик').waitFor();
});
