// The figures repository against the in-memory backend: the full figure rules
// hold on every save and read, not only the ids the commands check.
import { beforeEach, expect, test, vi } from 'vitest';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import { fixtureFigure, fixtureLine, fixtureRow } from '../../data/records/figure.fixture';
import { memoryStorage } from '../../data/testing/memoryStorage';

beforeEach(() => localStorage.clear());

const valid = fixtureFigure([fixtureRow('t1', [fixtureLine('l1', 'Hitting')])], { id: 'good' });
const doubled = fixtureFigure([fixtureRow('t1', [fixtureLine('l1', 'Hitting', { marker: 'circle' }), fixtureLine('l2', 'Yelling', { marker: 'circle' })])], { id: 'bad' });

test('a figure that breaks a rule is refused before it reaches the command', async () => {
  const { storage } = memoryStorage(false);
  await expect(storage.figures.save(doubled)).rejects.toThrow('tiers.0.lines.1.marker: marker circle is used twice on row t1');
  expect(await handleInMemoryCommand('get_figure', { id: 'bad' })).toBeNull();
});

test('lists skip stored figures that break a rule, with the warning; get fails with the rule', async () => {
  const { storage } = memoryStorage(false);
  await storage.figures.save(valid);
  await handleInMemoryCommand('save_figure', { figure: doubled });
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  expect((await storage.figures.listByCaseFile('s1')).map((f) => f.id)).toEqual(['good']);
  expect(warn).toHaveBeenCalledWith('[storage/figures] skipped 1 unparseable figure row(s):', ['bad']);
  await expect(storage.figures.get('bad')).rejects.toThrow('marker circle is used twice on row t1');
  warn.mockRestore();
});
