// The app under WebKitWebDriver with page storage of its own: an app started this way restores no
// streams that an earlier run of the benchmark left open (the app brings back the last open streams
// on start), so every measured run opens its channels into an empty grid.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Driver } from '../../tests/desktop/harness.ts';

export async function withFreshApp<T>(run: (driver: Driver) => Promise<T>): Promise<T> {
  const dir = mkdtempSync(path.join(tmpdir(), 'qv-bench-app-'));
  const driver = await Driver.start({ XDG_DATA_HOME: path.join(dir, 'data'), XDG_CACHE_HOME: path.join(dir, 'cache') });
  try {
    return await run(driver);
  } finally {
    await driver.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
