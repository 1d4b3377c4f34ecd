// An independent second party for the end-to-end cipher tests, written against Node's built-in
// crypto only. It makes its own X25519 key pair, derives the session key with HKDF-SHA256 and
// seals/opens AES-256-GCM envelopes exactly as an agent must.
//
// Line protocol on stdin/stdout, hex for all bytes:
//   start                    -> "pub <own public key>"
//   peer <public key>        -> "ok" or "fail <reason>"
//   seal <counter> <plain>   -> "env <envelope>"    (counter as a decimal 64-bit number)
//   open <envelope>          -> "plain <plaintext>" or "fail <reason>"
//   v2                       -> "ok": from now on seal with the agent-to-viewer key and open with
//                               the viewer-to-agent key (as an agent on protocol version 2)
//   derive <shared secret>   -> "keys <one key> <viewer to agent> <agent to viewer>"
//   code <viewer public key> <agent public key> -> "code <16 digits in groups of four>"
//   sealwith <key> <counter> <plain> -> "env <envelope>" under that 32-byte key (test vectors)
import crypto from 'node:crypto';
import readline from 'node:readline';

const SALT = Buffer.from('harbormist-kv2-q8', 'ascii');
const INFO = Buffer.from('aes-256-gcm', 'ascii');
const INFO_VIEWER_TO_AGENT = Buffer.from('aes-256-gcm viewer to agent', 'ascii');
const INFO_AGENT_TO_VIEWER = Buffer.from('aes-256-gcm agent to viewer', 'ascii');
const CODE_LABEL = Buffer.from('kelvane verification v1', 'ascii');
const SPKI_X25519_PREFIX = Buffer.from('302a300506032b656e032100', 'hex');

const { privateKey, publicKey } = crypto.generateKeyPairSync('x25519');
const ownPublic = publicKey.export({ format: 'der', type: 'spki' }).subarray(SPKI_X25519_PREFIX.length);
let sessionKey = null;
let secretOfSession = null;
let openKey = null; // differs from sessionKey only after "v2"

function nonceFor(counter) {
  const nonce = Buffer.alloc(12);
  nonce.writeBigUInt64LE(counter, 4);
  return nonce;
}

function derive(peerHex) {
  const peer = Buffer.from(peerHex, 'hex');
  if (peer.length !== 32) return 'fail peer key length';
  const peerKey = crypto.createPublicKey({
    key: Buffer.concat([SPKI_X25519_PREFIX, peer]), format: 'der', type: 'spki',
  });
  const secret = crypto.diffieHellman({ privateKey, publicKey: peerKey });
  if (secret.every((b) => b === 0)) return 'fail all-zero secret';
  sessionKey = Buffer.from(crypto.hkdfSync('sha256', secret, SALT, INFO, 32));
  openKey = sessionKey;
  secretOfSession = secret;
  return 'ok';
}

function seal(counterText, plainHex, key = sessionKey) {
  const nonce = nonceFor(BigInt(counterText));
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
  const body = Buffer.concat([cipher.update(Buffer.from(plainHex, 'hex')), cipher.final()]);
  return 'env ' + Buffer.concat([nonce, body, cipher.getAuthTag()]).toString('hex');
}

function open(envelopeHex) {
  const envelope = Buffer.from(envelopeHex, 'hex');
  if (envelope.length < 28) return 'fail short';
  const decipher = crypto.createDecipheriv('aes-256-gcm', openKey, envelope.subarray(0, 12));
  decipher.setAuthTag(envelope.subarray(envelope.length - 16));
  try {
    const plain = Buffer.concat([decipher.update(envelope.subarray(12, envelope.length - 16)),
                                 decipher.final()]);
    return 'plain ' + plain.toString('hex');
  } catch (error) {
    return 'fail ' + error.message;
  }
}

function hkdf(secret, info) {
  return Buffer.from(crypto.hkdfSync('sha256', secret, SALT, info, 32));
}

function deriveAll(secretHex) {
  const secret = Buffer.from(secretHex, 'hex');
  return 'keys ' + [INFO, INFO_VIEWER_TO_AGENT, INFO_AGENT_TO_VIEWER].map((info) => hkdf(secret, info).toString('hex')).join(' ');
}

function code(viewerHex, agentHex) {
  const digest = crypto.createHash('sha256')
    .update(CODE_LABEL).update(Buffer.from(viewerHex, 'hex')).update(Buffer.from(agentHex, 'hex')).digest();
  const digits = (digest.readBigUInt64BE(0) % 10n ** 16n).toString().padStart(16, '0');
  return 'code ' + digits.match(/.{4}/g).join(' ');
}

function useDirectionalKeys() {
  sessionKey = hkdf(secretOfSession, INFO_AGENT_TO_VIEWER);
  openKey = hkdf(secretOfSession, INFO_VIEWER_TO_AGENT);
  return 'ok';
}

const lines = readline.createInterface({ input: process.stdin, terminal: false });
for await (const line of lines) {
  const [command, ...args] = line.trim().split(' ');
  let answer;
  try {
    if (command === 'start') answer = 'pub ' + ownPublic.toString('hex');
    else if (command === 'peer') answer = derive(args[0] ?? '');
    else if (command === 'derive') answer = deriveAll(args[0] ?? '');
    else if (command === 'code') answer = code(args[0] ?? '', args[1] ?? '');
    else if (command === 'sealwith') answer = seal(args[1], args[2] ?? '', Buffer.from(args[0] ?? '', 'hex'));
    else if (!sessionKey) answer = 'fail no session key';
    else if (command === 'seal') answer = seal(args[0], args[1] ?? '');
    else if (command === 'open') answer = open(args[0] ?? '');
    else if (command === 'v2') answer = useDirectionalKeys();
    else answer = 'fail unknown command';
  } catch (error) {
    answer = 'fail ' + error.message;
  }
  process.stdout.write(answer + '\n');
}
