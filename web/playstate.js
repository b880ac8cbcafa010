// What the phone is doing about sound, as one value, and the one function that
// moves it: next(state, event). The play button, the status line and the
// statistics are drawn from this value alone (see status.js).
//
// A state is { play, link }. `play` is one of
//   'idle'         audio was never started; the first tap starts it
//   'starting'     a tap asked for sound; the audio context does not run yet
//   'playing'      the context runs and the player plays
//   'waiting'      the context runs; the player waits for data
//   'paused'       the user paused
//   'lost'         sound is wanted and the context runs, but the link is
//                  down: nothing plays until it is back, then sound rejoins
//   'interrupted'  the phone suspended the context; only a tap resumes it
//   'held'         iOS interrupted the context (call, Siri) and gives it back
//   'stale'        the context says it runs but its clock stands still (iOS
//                  after the back-forward cache); the next tap builds a new one
// and `link` one of 'none' (before the first connection), 'connecting',
// 'open', 'down' and 'unanswered' (down, and the agent has not answered for
// a while: it has likely stopped).
//
// Events: { type: 'tap' }, { type: 'context', state } with the audio
// context's state, { type: 'recheck', state } with it TAP_RECHECK_MS after a
// tap, { type: 'stale' }, { type: 'sound', playing } with the player's flag
// at each statistics tick, and { type: 'link', link }.
//
// next() returns { state, effect } where effect, when not null, is what the
// page must do now:
//   'start'    build the audio graph and ask the agent for audio
//   'resume'   start from fresh data on the running graph and ask for audio
//   'rebuild'  replace the stale graph by a new one and ask for audio
//   'pause'    suspend the graph and tell the agent to stop sending
//   'rejoin'   the link is back while sound is wanted: fresh data, ask again
//   'askTap'   the phone stopped the sound; tell the user to tap
const INITIAL = Object.freeze({ play: 'idle', link: 'none' });

// After a tap the context may take a moment to run, and may not say so by an
// event: the page looks at it again this much later ('recheck').
const TAP_RECHECK_MS = 50;

// The graph exists and renders, so a pause makes sense and the figures move.
const RUNNING = new Set(['playing', 'waiting']);
// The user wants sound and the context runs or is about to.
const WANTED = new Set(['starting', 'playing', 'waiting', 'lost']);
// Sound the agent must be asked for again when the link comes back: also
// while iOS holds the context, which it hands back without a tap.
const REJOIN = new Set(['starting', 'playing', 'waiting', 'held', 'lost']);

function isDown(link) {
  return link === 'down' || link === 'unanswered';
}

function isRunning(state) {
  return RUNNING.has(state.play);
}

function isStarted(state) {
  return state.play !== 'idle';
}

function moved(state, play, effect = null) {
  return { state: Object.freeze({ play, link: state.link }), effect };
}

function onTap(state) {
  const play = state.play;
  if (play === 'idle') return moved(state, 'starting', 'start');
  if (play === 'stale') return moved(state, 'starting', 'rebuild');
  if (RUNNING.has(play)) return moved(state, 'paused', 'pause');
  // Sound is wanted already and comes back with the link by itself.
  if (play === 'lost') return moved(state, play);
  return moved(state, 'starting', 'resume');
}

// The context only reports; what it means depends on what the user wants:
// a suspension the user asked for is a pause, one the phone made needs a tap.
function onContext(state, contextState) {
  const play = state.play;
  if (play === 'idle' || play === 'paused' || play === 'stale') return moved(state, play);
  if (contextState === 'running') {
    if (isDown(state.link)) return moved(state, 'lost');
    return moved(state, RUNNING.has(play) ? play : 'waiting');
  }
  if (contextState === 'suspended') return moved(state, 'interrupted', 'askTap');
  if (contextState === 'interrupted') return moved(state, 'held');
  return moved(state, play);
}

// Only a context found running counts; any other state is reported by its
// own event.
function onRecheck(state, contextState) {
  if (contextState !== 'running') return moved(state, state.play);
  return onContext(state, contextState);
}

function onStale(state) {
  if (!WANTED.has(state.play)) return moved(state, state.play);
  return moved(state, 'stale', 'askTap');
}

function onSound(state, playing) {
  if (!RUNNING.has(state.play)) return moved(state, state.play);
  return moved(state, playing ? 'playing' : 'waiting');
}

// A drop stops what plays (the context keeps running, so the page stays
// alive in the background); the return of the link brings it back.
function onLink(state, link) {
  const rejoin = link === 'open' && state.link !== 'open' && REJOIN.has(state.play);
  let play = state.play;
  if (isDown(link) && (RUNNING.has(play) || play === 'starting')) play = 'lost';
  if (link === 'open' && play === 'lost') play = 'waiting';
  return { state: Object.freeze({ play, link }), effect: rejoin ? 'rejoin' : null };
}

function next(state, event) {
  switch (event.type) {
    case 'tap':
      return onTap(state);
    case 'context':
      return onContext(state, event.state);
    case 'recheck':
      return onRecheck(state, event.state);
    case 'stale':
      return onStale(state);
    case 'sound':
      return onSound(state, Boolean(event.playing));
    case 'link':
      return onLink(state, event.link);
    default:
      return moved(state, state.play);
  }
}

// Whether the clock of the context is worth checking: sound is wanted from
// a context that says it runs.
function wantsSound(state) {
  return WANTED.has(state.play);
}

export { INITIAL, TAP_RECHECK_MS, next, isRunning, isStarted, wantsSound };
