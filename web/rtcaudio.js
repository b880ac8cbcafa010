// The sound over WebRTC: the page's one peer connection to the agent, the
// track it receives (Opus over UDP, played through the browser's own jitter
// buffer and loss concealment), whether it is connected, the figures its
// statistics give, and when to give up on it for the WebSocket stream. It
// only receives and reports; the page decides what to ask the agent for.
//
// The agent is ICE-lite: it gathers nothing and answers the browser's
// checks at the candidates its answer names, so the offer goes out at once,
// without waiting for the browser's own candidates.
import { timers as browserTimers } from './browser.js';
import { message } from './protocol.js';

// From the offer on, a peer not connected by then is given up.
const CONNECT_MS = 3000;
// ICE says "disconnected" on a short loss and may come back by itself.
const DISCONNECTED_MS = 1000;
// While the sound is asked over the track, a second without a packet means
// the agent's packets do not reach this phone, once the WebSocket has
// brought something since they stopped. While both are quiet the phone's
// network itself is down: the peer is kept, as the first datagram after
// the link comes back is there long before TCP's retransmission. A link
// quiet for longer is given up by the connection (connection.js), and the
// peer with it.
const SILENT_MS = 1000;
const STATS_EVERY_MS = 500;

// Only the receiving side of a peer: PeerConnection is RTCPeerConnection
// (a fake in tests), outputMs() the output's delay after the jitter buffer
// in ms, linkHeardAt() when the WebSocket last brought a message (on the
// now() clock; the default, always, gives up on the track whatever the
// link does), and on.stream(stream) when the track arrives, on.connected() when
// the peer is connected, on.fallback(reason) when the page must go back to
// the WebSocket (reason is for the console). After a fallback the peer stays
// down until the next start().
class RtcAudio {
  constructor({ PeerConnection = globalThis.RTCPeerConnection, timers = browserTimers, now = () => performance.now(), outputMs = () => 0, linkHeardAt = () => Infinity, on = {} } = {}) {
    this.PeerConnection = PeerConnection;
    this.linkHeardAt = linkHeardAt;
    this.timers = timers;
    this.now = now;
    this.outputMs = outputMs;
    this.on = on;
    this.pc = null;
    this.receiver = null;
    this.stream = null;
    this.send = null;
    // 'idle' (no peer), 'offering', 'connected' (also through a short
    // disconnection) or 'failed'.
    this.state = 'idle';
    this.targetMs = null;
    this.wanted = false;
    this.wantedSince = 0;
    this.connectTimer = null;
    this.disconnectTimer = null;
    this.statsTimer = null;
    this.reading = false;
    this.last = null; // the last inbound-rtp reading
    this.lastPacketAt = 0;
    this.latest = null; // the figures of the last reading
    this.drops = 0;
  }

  static available(PeerConnection = globalThis.RTCPeerConnection) {
    return typeof PeerConnection === 'function';
  }

  get connected() {
    return this.state === 'connected';
  }

  // A new peer (any old one is closed): the offer goes out through send
  // as soon as the browser has made it.
  start(send) {
    this.close();
    this.send = send;
    this.state = 'offering';
    let pc;
    try {
      pc = new this.PeerConnection({ iceServers: [] });
      this.receiver = pc.addTransceiver('audio', { direction: 'recvonly' }).receiver;
    } catch (e) {
      this.fail('WebRTC could not be set up: ' + e, { tellAgent: false });
      return;
    }
    this.pc = pc;
    this.applyTarget();
    pc.ontrack = (e) => this.gotTrack(pc, e);
    pc.oniceconnectionstatechange = () => this.linkChanged(pc);
    pc.onconnectionstatechange = () => this.linkChanged(pc);
    this.connectTimer = this.timers.setTimeout(() => this.fail('WebRTC not connected within 3 s'), CONNECT_MS);
    Promise.resolve()
      .then(() => pc.createOffer())
      .then((offer) => pc.setLocalDescription(offer))
      .then(() => {
        if (pc === this.pc) send(message.rtcOffer(pc.localDescription.sdp));
      })
      .catch((e) => {
        if (pc === this.pc) this.fail('WebRTC offer failed: ' + e);
      });
  }

  onAnswer(sdp) {
    const pc = this.pc;
    if (!pc || this.state !== 'offering') return;
    Promise.resolve()
      .then(() => pc.setRemoteDescription({ type: 'answer', sdp }))
      .catch((e) => {
        if (pc === this.pc) this.fail('WebRTC answer refused: ' + e);
      });
  }

  // The agent refused or dropped the peer: it has none to stop.
  onError(msg) {
    if (this.pc) this.fail('the agent refused WebRTC: ' + (msg || 'no reason given'), { tellAgent: false });
  }

  // Whether the sound is asked over the track now: only then do packets
  // have to come.
  setWanted(on) {
    if (on && !this.wanted) this.wantedSince = this.now();
    this.wanted = on;
  }

  // The jitter buffer's target in ms, or null for the browser's own choice.
  setTarget(ms) {
    this.targetMs = ms;
    this.applyTarget();
  }

  // The page gives up on the peer by its own choice: the agent drops its own.
  stop() {
    const had = this.pc !== null;
    const send = this.send;
    this.close();
    if (had && send) send(message.rtcStop());
  }

  // Closes the peer without a word to the agent (its link is gone).
  close() {
    this.clearTimers();
    const pc = this.pc;
    this.pc = null;
    this.receiver = null;
    this.stream = null;
    this.state = 'idle';
    this.last = null;
    this.latest = null;
    this.reading = false;
    if (!pc) return;
    pc.ontrack = null;
    pc.oniceconnectionstatechange = null;
    pc.onconnectionstatechange = null;
    try {
      pc.close();
    } catch (_) {
      // A peer that cannot close is dropped all the same.
    }
  }

  // The last statistics as figures, or null before the first reading of a
  // connected peer:
  //   transport 'UDP', latencyMs (jitter buffer + output), jitterMs,
  //   outputMs, packetsReceived, packetsLost, concealedSamples,
  //   concealmentEvents, drops (concealments while the sound was asked
  //   over the track), playing (packets came since the reading before),
  //   audioLevel (0..1, the browser's own level of the received sound, or
  //   null) and targetMs (null: the browser's own).
  figures() {
    if (!this.connected || this.latest === null) return null;
    const outputMs = this.outputMs();
    return { ...this.latest, outputMs, latencyMs: this.latest.jitterMs + outputMs, drops: this.drops, targetMs: this.targetMs };
  }

  // ---- inside ----

  gotTrack(pc, e) {
    if (pc !== this.pc) return;
    const stream = (e.streams && e.streams[0]) || (typeof MediaStream === 'function' ? new MediaStream([e.track]) : null);
    this.stream = stream;
    if (stream && this.on.stream) this.on.stream(stream);
  }

  // ICE and DTLS both report here: connected is ICE connected (or completed)
  // with the whole connection, DTLS included, connected.
  linkChanged(pc) {
    if (pc !== this.pc) return;
    const ice = pc.iceConnectionState;
    const whole = pc.connectionState;
    if (ice === 'failed' || whole === 'failed') {
      this.fail('WebRTC connection failed');
      return;
    }
    const up = (ice === 'connected' || ice === 'completed') && (whole === undefined || whole === 'connected');
    if (up) {
      this.timers.clearTimeout(this.disconnectTimer);
      this.disconnectTimer = null;
      if (this.state !== 'offering') return;
      this.timers.clearTimeout(this.connectTimer);
      this.connectTimer = null;
      this.state = 'connected';
      this.lastPacketAt = this.now();
      this.statsTimer = this.timers.setInterval(() => this.readStats(), STATS_EVERY_MS);
      if (this.on.connected) this.on.connected();
      return;
    }
    const down = ice === 'disconnected' || whole === 'disconnected' || ice === 'closed' || whole === 'closed';
    if (this.state === 'connected' && down && this.disconnectTimer === null) this.watchDisconnection(this.now());
  }

  // Looked at again each DISCONNECTED_MS while the WebSocket is as quiet
  // as the peer (see SILENT_MS).
  watchDisconnection(since) {
    this.disconnectTimer = this.timers.setTimeout(() => {
      this.disconnectTimer = null;
      if (this.linkHeardAt() > since) this.fail('WebRTC disconnected for over 1 s');
      else this.watchDisconnection(since);
    }, DISCONNECTED_MS);
  }

  readStats() {
    const pc = this.pc;
    if (!pc || this.reading) return;
    this.reading = true;
    Promise.resolve()
      .then(() => pc.getStats())
      .then((report) => {
        if (pc !== this.pc) return;
        this.reading = false;
        this.take(inboundAudio(report));
      })
      .catch(() => {
        if (pc === this.pc) this.reading = false;
      });
  }

  take(r) {
    const now = this.now();
    if (r !== null) {
      const prev = this.last;
      const moved = prev === null ? r.packetsReceived > 0 : r.packetsReceived !== prev.packetsReceived;
      if (moved) this.lastPacketAt = now;
      if (prev !== null && this.wanted) this.drops += Math.max(0, r.concealmentEvents - prev.concealmentEvents);
      this.latest = {
        transport: 'UDP',
        jitterMs: jitterMs(prev, r, this.latest),
        packetsReceived: r.packetsReceived,
        packetsLost: r.packetsLost,
        concealedSamples: r.concealedSamples,
        concealmentEvents: r.concealmentEvents,
        playing: this.wanted && moved,
        audioLevel: r.audioLevel,
      };
      this.last = r;
    }
    const quietSince = Math.max(this.lastPacketAt, this.wantedSince);
    if (this.wanted && now - quietSince >= SILENT_MS && this.linkHeardAt() > quietSince) {
      this.fail('no WebRTC packet for 1 s');
    }
  }

  applyTarget() {
    const r = this.receiver;
    if (!r) return;
    const ms = this.targetMs;
    try {
      // Chrome 114 on; before it only the hint in seconds.
      if ('jitterBufferTarget' in r) r.jitterBufferTarget = ms;
      else if ('playoutDelayHint' in r) r.playoutDelayHint = ms === null ? null : ms / 1000;
    } catch (_) {
      // A target the browser refuses leaves its own in force.
    }
  }

  fail(reason, { tellAgent = true } = {}) {
    if (this.state === 'failed') return;
    const send = this.send;
    const had = this.pc !== null;
    this.close();
    this.state = 'failed';
    if (tellAgent && had && send) send(message.rtcStop());
    if (this.on.fallback) this.on.fallback(reason);
  }

  clearTimers() {
    this.timers.clearTimeout(this.connectTimer);
    this.timers.clearTimeout(this.disconnectTimer);
    this.timers.clearInterval(this.statsTimer);
    this.connectTimer = null;
    this.disconnectTimer = null;
    this.statsTimer = null;
  }
}

// The received audio's inbound-rtp entry of a stats report, its counters
// as numbers (0 where the browser leaves one out), or null.
function inboundAudio(report) {
  let found = null;
  report.forEach((s) => {
    if (found === null && s.type === 'inbound-rtp' && (s.kind === 'audio' || s.mediaType === 'audio')) found = s;
  });
  if (found === null) return null;
  const n = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return {
    packetsReceived: n(found.packetsReceived),
    packetsLost: n(found.packetsLost),
    jitterBufferDelay: n(found.jitterBufferDelay),
    jitterBufferEmittedCount: n(found.jitterBufferEmittedCount),
    concealedSamples: n(found.concealedSamples),
    concealmentEvents: n(found.concealmentEvents),
    audioLevel: typeof found.audioLevel === 'number' ? found.audioLevel : null,
  };
}

// The jitter buffer's delay in ms: over the samples it let out since the
// reading before (the counters are totals since the start), the whole
// average at the first reading, the last value while nothing came out.
function jitterMs(prev, r, latest) {
  const from = prev || { jitterBufferDelay: 0, jitterBufferEmittedCount: 0 };
  const count = r.jitterBufferEmittedCount - from.jitterBufferEmittedCount;
  if (count > 0) return ((r.jitterBufferDelay - from.jitterBufferDelay) / count) * 1000;
  return latest ? latest.jitterMs : 0;
}

export { RtcAudio, CONNECT_MS, DISCONNECTED_MS, SILENT_MS, STATS_EVERY_MS };
