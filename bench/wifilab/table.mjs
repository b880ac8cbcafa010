// The lab's results table: its head, one row per phone and run, and the
// notes under the comparison of transports.
import { GAP_MS } from './metrics.mjs';

export const TABLE_HEAD =
  `| run | phone | link | transport asked → used | dropouts/min | gaps ≥ ${GAP_MS} ms/min | concealed samples/min | lost/min | latency median / p95 ms | tap-to-sound ms | renderer CPU % | agent CPU % | kbit/s down / up | outage: sound / latency back after link |\n` +
  '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n';

export function tableRow(label, i, p, f) {
  const ms = (v) => (v === null || v === undefined ? '–' : Math.round(v).toString());
  const pct = (v) => (v === null || v === undefined ? '–' : v.toFixed(1));
  const s = (v) => (v === null ? 'never' : v.toFixed(2) + ' s');
  const outage = f.soundBackAfterLink !== undefined ? `${s(f.soundBackAfterLink)} / ${s(f.latencyBackAfterLink)}` : '';
  // A page plays over the WebSocket until its peer is connected; only a
  // run that ended on it fell back.
  const mixed = f.share && f.share.ws > 0 && f.share.rtc > 0 ? ` (WebRTC ${Math.round(f.share.rtc * 100)} % of the time)` : '';
  const fell = f.asked === 'rtc' && !String(f.used).endsWith('rtc') ? ' (fell back)' : '';
  const bw = f.bandwidth ? `${f.bandwidth.downKbps.toFixed(0)} / ${f.bandwidth.upKbps.toFixed(0)}` : '–';
  return `| ${label} | ${i} | ${p.name} (${p.about}) | ${f.asked ?? 'page default'} → ${f.used}${fell}${mixed} | ${f.dropoutsPerMin.toFixed(2)} | ${f.gapsPerMin.toFixed(2)} | ${Math.round(f.concealedPerMin)} | ${f.lostPerMin.toFixed(1)} | ${ms(f.latencyMedian)} / ${ms(f.latencyP95)} (${f.latencySource ?? '–'}) | ${ms(f.tapToSound)} | ${pct(f.cpuPercent)} | ${pct(f.agentCpuPercent)} | ${bw} | ${outage} |\n`;
}

export const COMPARISON_NOTES = `
dropouts: WebSocket, underruns of the page's player (each a silence until the
buffer is back at its target); WebRTC, runs of concealment of ${GAP_MS} ms or more
from the stats polls (60 ms apart). gaps ≥ ${GAP_MS} ms: the same rule for both (the
WebSocket's silences of ${GAP_MS} ms or more). concealed samples at 48 kHz: WebRTC's
concealedSamples, the WebSocket player's silence. latency: page = the page's
own figure (WebSocket); rtcp = the agent's sender-report clock against the
sample playing (WebRTC, measured); estimate = jitter buffer + half the round
trip + playout delay (WebRTC without sender reports). bandwidth: both ways on
the phone's interface, everything (audio, pings, control). agent CPU: the whole
agent over the run. See metrics.mjs for each definition.
`;
