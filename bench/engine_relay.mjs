// Stands between the program and corvane-infer for the first-words benchmark:
// passes every line both ways unchanged and writes, for each line, its wall
// time (ms since the epoch, the page's clock too), its direction and type,
// and the request line itself, to the file CORVANE_RELAY_LOG.
//   corvane-infer  ->  node engine_relay.mjs <real corvane-infer>
import { spawn } from 'node:child_process';
import { appendFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const log = process.env.CORVANE_RELAY_LOG;
const now = () => performance.timeOrigin + performance.now();
const note = (entry) => appendFileSync(log, JSON.stringify(entry) + '\n');
const child = spawn(process.argv[2], [], { stdio: ['pipe', 'pipe', 'inherit'] });
createInterface({ input: process.stdin }).on('line', (line) => {
  const at = now();
  child.stdin.write(line + '\n');
  note({ at, to: 'engine', line: JSON.parse(line) });
});
process.stdin.on('end', () => child.stdin.end());
createInterface({ input: child.stdout }).on('line', (line) => {
  const at = now();
  process.stdout.write(line + '\n');
  note({ at, from: 'engine', type: JSON.parse(line).type });
});
child.on('exit', (code, signal) => process.exit(signal ? 1 : (code ?? 0)));
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => child.kill('SIGKILL'));
