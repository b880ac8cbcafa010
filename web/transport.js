// Which way the PC's sound comes to this phone: over the WebRTC track (Opus
// over UDP, rtcaudio.js) or the WebSocket stream, which is always there to
// fall back to. It lives under the play state (playstate.js): that says
// whether sound is wanted, this says only which way it is asked for.
//
// WebRTC is tried on every link whose agent offers it (hello's rtc), when
// the setting allows it; a peer given up stays down until the next link.
// Playing in step ("Sinkron", sync.js) needs the WebSocket stream.

// The stored setting 'transport': 'rtc' (WebRTC, the WebSocket stream as the
// fallback) or 'ws' (the WebSocket stream only).
const TRANSPORTS = ['rtc', 'ws'];
const DEFAULT_TRANSPORT = 'rtc';

function transportSetting(stored) {
  return TRANSPORTS.includes(stored) ? stored : DEFAULT_TRANSPORT;
}

// setting: 'rtc' or 'ws'; makeRtc(on) an RtcAudio with those callbacks, or
// null where the browser has no WebRTC; sync whether playing in step is on;
// on.change() when the sound is asked for and must now be asked the other
// way (the page then asks again, see ask()), on.log(text) for the console.
class Transport {
  constructor({ setting = DEFAULT_TRANSPORT, makeRtc = null, sync = false, on = {} }) {
    this.setting = transportSetting(setting);
    this.sync = sync;
    this.on = on;
    this.asked = false; // sound is asked from the agent
    this.overRtc = false; // and over the track
    this.rtc =
      makeRtc === null
        ? null
        : makeRtc({
            connected: () => this.reconsider(),
            fallback: (reason) => {
              this.log('WebRTC given up, the sound comes over the WebSocket: ' + reason);
              this.reconsider();
            },
          });
  }

  // A new link's hello: a fresh peer when the agent offers one (its offer
  // goes out through send), none otherwise.
  hello(m, send) {
    if (this.rtc === null) return;
    this.rtc.close();
    if (m.rtc && this.setting === 'rtc') this.rtc.start(send);
  }

  // The peer belonged to the link that is gone.
  linkDown() {
    if (this.rtc !== null) this.rtc.close();
  }

  // The sound is asked for now: whether over the track (true) or the
  // WebSocket stream.
  ask() {
    this.asked = true;
    this.overRtc = this.rtcUsable();
    if (this.rtc !== null) this.rtc.setWanted(this.overRtc);
    return this.overRtc;
  }

  // Audio off: the peer stays for a quick resume.
  pause() {
    this.asked = false;
    this.overRtc = false;
    if (this.rtc !== null) this.rtc.setWanted(false);
  }

  setSync(on) {
    this.sync = on;
    this.reconsider();
  }

  // The track's stream while the sound comes over it, else null.
  stream() {
    return this.overRtc ? this.rtc.stream : null;
  }

  // The track's figures (RtcAudio.figures()) while the sound comes over
  // it (before the peer's first reading: UDP, nothing known yet), else null.
  figures() {
    if (!this.overRtc) return null;
    return this.rtc.figures() || { transport: 'UDP', latencyMs: null, drops: 0, playing: false, audioLevel: null };
  }

  // The peer's figures whatever the sound's way, for the lab.
  peer() {
    return this.rtc;
  }

  rtcUsable() {
    return this.rtc !== null && !this.sync && this.rtc.connected && this.rtc.stream !== null;
  }

  reconsider() {
    if (this.asked && this.overRtc !== this.rtcUsable() && this.on.change) this.on.change();
  }

  log(text) {
    if (this.on.log) this.on.log(text);
  }
}

export { Transport, transportSetting, DEFAULT_TRANSPORT };
