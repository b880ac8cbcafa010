// The wire messages: what each builder puts on the wire, how the agent's
// frames are read, and the loss count from sequence gaps.
import test from 'node:test';
import assert from 'node:assert/strict';
import { message, encode, parseText, parsePacket, LossCounter, signedSeqDistance } from '../../web/protocol.js';

test('every outgoing message, as the agent reads it', () => {
  const cases = [
    [message.audio(true), '{"type":"audio","on":true}'],
    [message.audio(false), '{"type":"audio","on":false}'],
    [message.audio(true, true), '{"type":"audio","on":true,"rtc":true}'],
    [message.audio(false, true), '{"type":"audio","on":false}'],
    [message.rtcOffer('v=0\r\n'), '{"type":"rtc-offer","sdp":"v=0\\r\\n"}'],
    [message.rtcStop(), '{"type":"rtc-stop"}'],
    [message.ping(1234.5), '{"type":"ping","t":1234.5}'],
    [message.text('héllo "x"\n'), '{"type":"text","s":"héllo \\"x\\"\\n"}'],
    [message.text(' untrimmed '), '{"type":"text","s":" untrimmed "}'],
    [message.key('Enter'), '{"type":"key","k":"Enter"}'],
    [message.keyDown('ShiftLeft'), '{"type":"key","k":"ShiftLeft","a":"d"}'],
    [message.keyUp('ShiftLeft'), '{"type":"key","k":"ShiftLeft","a":"u"}'],
    [message.click('right'), '{"type":"btn","b":"right"}'],
    [message.buttonDown('left'), '{"type":"btn","b":"left","a":"d"}'],
    [message.buttonUp('middle'), '{"type":"btn","b":"middle","a":"u"}'],
    [message.move(-3, 7), '{"type":"move","x":-3,"y":7}'],
    [message.wheel(0, -12), '{"type":"wheel","x":0,"y":-12}'],
    [message.release(), '{"type":"release"}'],
    [message.lock(), '{"type":"lock"}'],
    [message.sync(240), '{"type":"sync","need":240}'],
    [message.sync(0), '{"type":"sync","need":0}'],
  ];
  for (const [msg, wire] of cases) assert.equal(encode(msg), wire);
  assert.deepEqual(Object.keys(message).sort(), [
    'audio', 'buttonDown', 'buttonUp', 'click', 'key', 'keyDown', 'keyUp', 'lock', 'move', 'ping', 'release', 'rtcOffer', 'rtcStop', 'sync', 'text', 'wheel',
  ]);
});

test('text frames of the agent: hello, pong, sync, error and the WebRTC answers; anything else is ignored', () => {
  const noClock = { rtc: false, seq: null, start: null };
  const cases = [
    ['{"type":"hello","rate":44100,"name":"Meja","input":true}', { type: 'hello', rate: 44100, name: 'Meja', input: true, ...noClock }],
    ['{"type":"hello","rate":"48000","input":false}', { type: 'hello', rate: 48000, name: 'Komputer', input: false, ...noClock }],
    ['{"type":"hello","rate":0,"name":""}', { type: 'hello', rate: null, name: 'Komputer', input: false, ...noClock }],
    ['{"type":"hello","rate":-1}', { type: 'hello', rate: null, name: 'Komputer', input: false, ...noClock }],
    ['{"type":"hello","rate":"fast"}', { type: 'hello', rate: null, name: 'Komputer', input: false, ...noClock }],
    [
      '{"channels":2,"input":true,"name":"PC","proto":2,"rate":48000,"seq":4294967290,"start":999979.167,"type":"hello","version":"0.2.0"}',
      { type: 'hello', rate: 48000, name: 'PC', input: true, rtc: false, seq: 4294967290, start: 999979.167 },
    ],
    ['{"type":"hello","rate":48000,"rtc":true}', { type: 'hello', rate: 48000, name: 'Komputer', input: false, ...noClock, rtc: true }],
    ['{"type":"hello","rate":48000,"rtc":1}', { type: 'hello', rate: 48000, name: 'Komputer', input: false, ...noClock }],
    ['{"type":"hello","rate":48000,"seq":1.5,"start":"x"}', { type: 'hello', rate: 48000, name: 'Komputer', input: false, ...noClock }],
    ['{"type":"pong","t":17.25}', { type: 'pong', t: 17.25, now: null }],
    ['{"now":1234.567,"t":17.25,"type":"pong"}', { type: 'pong', t: 17.25, now: 1234.567 }],
    ['{"now":"1234","t":17.25,"type":"pong"}', { type: 'pong', t: 17.25, now: null }],
    ['{"type":"pong","t":"17"}', null],
    ['{"type":"pong"}', null],
    ['{"delay":210,"seq":199,"start":1001990.000,"type":"sync"}', { type: 'sync', delay: 210, seq: 199, start: 1001990 }],
    ['{"delay":0,"seq":199,"start":1001990.000,"type":"sync"}', null],
    ['{"delay":210,"seq":-1,"start":1001990.000,"type":"sync"}', null],
    ['{"delay":210,"seq":4294967296,"start":1001990.000,"type":"sync"}', null],
    ['{"delay":210,"start":1001990.000,"type":"sync"}', null],
    ['{"delay":210,"seq":199,"type":"sync"}', null],
    ['{"type":"error","msg":"input disabled"}', { type: 'error', msg: 'input disabled' }],
    ['{"type":"error","msg":42}', { type: 'error', msg: '42' }],
    ['{"type":"rtc-answer","sdp":"v=0\\r\\n"}', { type: 'rtc-answer', sdp: 'v=0\r\n' }],
    ['{"type":"rtc-answer","sdp":""}', null],
    ['{"type":"rtc-answer"}', null],
    ['{"type":"rtc-error","msg":"no UDP"}', { type: 'rtc-error', msg: 'no UDP' }],
    ['{"type":"rtc-error"}', { type: 'rtc-error', msg: '' }],
    ['{"type":"later"}', null],
    ['not json', null],
    ['null', null],
    ['"hello"', null],
    ['[1,2]', null],
  ];
  for (const [data, want] of cases) assert.deepEqual(parseText(data), want, data);
});

test('binary frames: the sequence number, then the samples', () => {
  const buf = new ArrayBuffer(12);
  const v = new DataView(buf);
  v.setUint32(0, 0xfffffffe, true);
  v.setInt16(4, -32768, true);
  v.setInt16(6, 32767, true);
  v.setInt16(8, 1, true);
  v.setInt16(10, -1, true);
  const p = parsePacket(buf);
  assert.equal(p.seq, 0xfffffffe);
  assert.deepEqual([...p.pcm], [-32768, 32767, 1, -1]);

  assert.deepEqual([...parsePacket(new ArrayBuffer(4)).pcm], [], 'a packet without samples');
  assert.equal(parsePacket(new ArrayBuffer(7)).pcm.length, 1, 'an odd trailing byte is left out');
  assert.equal(parsePacket(new ArrayBuffer(3)), null);
  assert.equal(parsePacket('text'), null);
  assert.equal(parsePacket(new Uint8Array(8)), null, 'only array buffers arrive');
});

test('lost packets are counted from sequence gaps, modulo 2^32', () => {
  const cases = [
    { seqs: [1, 2, 3], lost: 0 },
    { seqs: [5, 8], lost: 2 },
    { seqs: [4294967294, 4294967295, 0, 1], lost: 0 },
    { seqs: [4294967295, 1], lost: 1 },
    { seqs: [7], lost: 0 },
  ];
  for (const c of cases) {
    const loss = new LossCounter();
    for (const s of c.seqs) loss.see(s);
    assert.equal(loss.lost, c.lost, JSON.stringify(c.seqs));
  }
  const loss = new LossCounter();
  loss.see(5);
  loss.restart();
  loss.see(100);
  assert.equal(loss.lost, 0, 'a new link starts a new sequence');
  loss.see(103);
  assert.equal(loss.lost, 2);
});

test('sequence distances go the short way round the 32-bit circle', () => {
  const cases = [
    [5, 8, 3],
    [8, 5, -3],
    [4294967295, 0, 1],
    [0, 4294967295, -1],
    [4294967290, 4, 10],
  ];
  for (const [from, to, want] of cases) assert.equal(signedSeqDistance(from, to), want, `${from} -> ${to}`);
});
