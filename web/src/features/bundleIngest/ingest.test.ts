// Returned observations taken in through the real command layer, against a
// stand-in desktop whose database is the in-memory backend: every class of
// failure, the success with its acknowledgement before the deletion, the
// repeated ingest after an interruption, demonstration checkouts and the
// voice model's retry.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import { abcTagSets } from '../../domain/abc/tagSetStore';
import { voiceModelStore } from '../speechModels';
import { returnedSessionId } from './bindingCheck';
import { BLANK_AUDIO_TEXT, ingestLandedBundle, NO_SPEECH_TEXT } from './ingestBundle';
import {
  bundleLanded,
  bundleRefused,
  bundleSuperseded,
  dropRetainedBundle,
  enqueueBundleIngest,
  ingestQueueIdle,
  rememberLandedAt,
  resetIngestQueue,
  retainedBundles,
  retryRetainedBundle,
  retryVoiceModelBundles,
  setIngestPresenter,
} from './ingestQueue';
import { addStudent, issueAndLand, withIngestHost, type LandingPlan, type IngestHost } from './testing';

const TOKEN = 'tok-0a1b2c3d';
const interval = { kind: 'interval', method: 'PARTIAL_INTERVAL', buttons: [{ id: 1, label: 'Out of seat' }, { id: 2, label: 'Call out' }], total_duration_s: 60, interval_s: 10 };
const plan = (over: Partial<LandingPlan> = {}): LandingPlan => ({
  token: TOKEN,
  studentId: 'stu-1',
  manifest: interval,
  desktop: { desktop_setting: 'Maths', desktop_behaviors: [{ name: 'Out of seat', definition: 'Leaves the chair', definitionId: 'def-1' }, { name: 'Call out' }] },
  commands: [{ cmd: 'mark', target: 1 }, { cmd: 'voice_clip_start', clip_id: 1 }, { cmd: 'mark', target: 2 }],
  footer: { completed_intervals: 6 },
  clips: { 'clips/1.aac': 'AAAA' },
  ...over,
});

let host: IngestHost;
let notices: string[];
const session = (id: string, isDemo = false) => handleInMemoryCommand('get_session', { id, isDemo }) as Promise<Record<string, unknown> | null>;
const checkout = (token = TOKEN, isDemo = false) => handleInMemoryCommand('get_checked_out_observation', { token, isDemo }) as Promise<Record<string, unknown> | null>;
const allSessions = () => handleInMemoryCommand('list_sessions', { isDemo: false }) as Promise<unknown[]>;

const currentHost = withIngestHost();
beforeEach(() => {
  host = currentHost();
  host.transcripts = { '1': 'Left the room' };
  notices = [];
  setIngestPresenter({ notify: (n) => notices.push(n.description ? `${n.title}. ${n.description}` : n.title), openStudent: () => {} });
});

describe('an observation that comes back whole', () => {
  test('is saved as a session of its student, the checkout returned, the phone told before the bundle leaves the inbox', async () => {
    const fixture = await issueAndLand(host, plan());
    await enqueueBundleIngest(TOKEN, 'live');
    const id = await returnedSessionId(TOKEN, fixture.manifestSha256);
    const saved = await session(id);
    expect(saved).toMatchObject({ id, studentId: 'stu-1', studentName: 'Ana Ruiz', method: 'PARTIAL_INTERVAL', source: 'companion-untethered', context: 'Maths' });
    expect(saved!.data).toEqual([[true, true], ...Array.from({ length: 5 }, () => ['defaulted_no', 'defaulted_no'])]);
    expect((saved!.logEntries as { text: string; elapsed: number }[]).map((e) => [e.text, e.elapsed])).toEqual([['Left the room', 1]]);
    expect((saved!.behaviors as { name: string; definitionId: string | null }[]).map((b) => [b.name, b.definitionId])).toEqual([['Out of seat', 'def-1'], ['Call out', null]]);
    expect(await checkout()).toMatchObject({ status: 'returned', returnedManifestSha: fixture.manifestSha256, returnedSessionId: id });
    const tail = host.commands().filter((c) => c === 'companion_ack_bundle' || c === 'companion_delete_landed_bundle');
    expect(tail).toEqual(['companion_ack_bundle', 'companion_delete_landed_bundle']);
    expect(host.inbox.has(TOKEN)).toBe(false);
    expect(notices).toEqual(['Observation returned for Ana Ruiz. Maths, Out of seat']);
    expect(retainedBundles()).toEqual([]);
  });

  test('a clip that cannot be transcribed keeps the whole observation, the phone untold, until a retry stores its words', async () => {
    host.transcripts = {};
    const fixture = await issueAndLand(host, plan());
    await enqueueBundleIngest(TOKEN, 'live');
    // Nothing saved, nothing told to the phone, the bundle and its clip still in the inbox.
    expect(await allSessions()).toEqual([]);
    expect((await checkout())!.status).toBe('checked-out');
    expect(host.commands()).not.toContain('companion_ack_bundle');
    expect(host.commands()).not.toContain('companion_delete_landed_bundle');
    expect(host.inbox.get(TOKEN)?.clips['clips/1.aac']).toBe('AAAA');
    expect(retainedBundles()).toMatchObject([
      { token: TOKEN, classification: 'needs_transcription', errorCode: 'transcription_failed', message: 'voice note 1 could not be transcribed: the clip could not be converted' },
    ]);
    expect(notices).toEqual(['Ana Ruiz: returned observation has a voice note that could not be transcribed. Maths, Out of seat. Open the phone menu in the title bar.']);

    // Retried once the engine can hear it: the words are stored, then the phone is told.
    host.transcripts = { '1': 'Left the room' };
    await retryRetainedBundle(TOKEN);
    const saved = await session(await returnedSessionId(TOKEN, fixture.manifestSha256));
    expect((saved!.logEntries as { text: string }[]).map((e) => e.text)).toEqual(['Left the room']);
    expect(host.commands().filter((c) => c === 'companion_ack_bundle' || c === 'companion_delete_landed_bundle')).toEqual(['companion_ack_bundle', 'companion_delete_landed_bundle']);
    expect(retainedBundles()).toEqual([]);
  });

  test('a clip with nothing said in it is noted as such and the session saved', async () => {
    host.failNext('process_voice_clip', BLANK_AUDIO_TEXT);
    const fixture = await issueAndLand(host, plan());
    await enqueueBundleIngest(TOKEN, 'sweep');
    const saved = await session(await returnedSessionId(TOKEN, fixture.manifestSha256));
    expect((saved!.logEntries as { text: string }[]).map((e) => e.text)).toEqual([NO_SPEECH_TEXT]);
    // A bundle found at start is taken in without a toast.
    expect(notices).toEqual([]);
  });

  test('interrupted after the save and run again, it saves one session and completes the checkout', async () => {
    const fixture = await issueAndLand(host, plan());
    host.failNext('update_checked_out_status', 'database is locked', 1);
    await enqueueBundleIngest(TOKEN, 'live');
    expect((await checkout())!.status).toBe('checked-out');
    expect(host.inbox.has(TOKEN)).toBe(true);
    expect(notices).toEqual(['Ana Ruiz: returned observation was saved but could not be finalized. Maths, Out of seat. Restart Corvane to try again.']);
    // A transient failure is kept out of the menu's list and waits for the next start.
    expect(retainedBundles()).toEqual([]);

    resetIngestQueue();
    await enqueueBundleIngest(TOKEN, 'sweep');
    expect(await allSessions()).toHaveLength(1);
    expect(await checkout()).toMatchObject({ status: 'returned', returnedSessionId: await returnedSessionId(TOKEN, fixture.manifestSha256) });
    expect(host.inbox.has(TOKEN)).toBe(false);
  });

  test('sent again after it was taken in, it is acknowledged and removed without a second session', async () => {
    const fixture = await issueAndLand(host, plan());
    await enqueueBundleIngest(TOKEN, 'live');
    host.inbox.set(TOKEN, fixture);
    host.shell.calls.length = 0;
    resetIngestQueue();
    const outcome = await ingestLandedBundle(TOKEN);
    expect(outcome).toMatchObject({ ok: true, token: TOKEN });
    expect('fresh' in outcome).toBe(false);
    await enqueueBundleIngest(TOKEN, 'live');
    expect(await allSessions()).toHaveLength(1);
    expect(host.commands()).toContain('companion_ack_bundle');
    expect(host.inbox.has(TOKEN)).toBe(false);
  });

  test('a copy the phone sealed again after it was taken in is acknowledged and removed, and no second session is saved', async () => {
    const fixture = await issueAndLand(host, plan());
    await enqueueBundleIngest(TOKEN, 'live');
    const first = await checkout();
    // Sealed again on the phone: the same journal under another manifest digest.
    const copy = { ...fixture, manifestSha256: fixture.manifestSha256.replace(/^./, (c) => (c === 'a' ? 'b' : 'a')) };
    host.inbox.set(TOKEN, copy);
    host.shell.calls.length = 0;
    await bundleLanded(TOKEN, 2_000);
    expect(await allSessions()).toHaveLength(1);
    expect(await checkout()).toMatchObject({ status: 'returned', returnedSessionId: first!.returnedSessionId });
    const acks = host.shell.calls.filter((c) => c.command === 'companion_ack_bundle').map((c) => (c.args as { manifestSha256: string }).manifestSha256);
    expect(acks).toEqual([copy.manifestSha256]);
    expect(host.inbox.has(TOKEN)).toBe(false);
    expect(retainedBundles()).toEqual([]);
    expect(notices).toEqual(['Observation returned for Ana Ruiz. Maths, Out of seat']);
  });

  test('a failed acknowledgement does not undo the success', async () => {
    await issueAndLand(host, plan());
    host.failNext('companion_ack_bundle', 'no established companion session');
    await enqueueBundleIngest(TOKEN, 'live');
    expect((await checkout())!.status).toBe('returned');
    expect(host.inbox.has(TOKEN)).toBe(false);
  });

  test('a demonstration checkout is marked returned and removed, and no session is kept', async () => {
    await addStudent('stu-demo', 'Demo Student', true);
    await issueAndLand(host, plan({ studentId: 'stu-demo', isDemo: true }));
    await enqueueBundleIngest(TOKEN, 'live');
    expect((await checkout(TOKEN, true))!.status).toBe('returned');
    expect(await allSessions()).toEqual([]);
    expect(await handleInMemoryCommand('list_sessions', { isDemo: true })).toEqual([]);
    expect(host.inbox.has(TOKEN)).toBe(false);
    expect(notices).toEqual(['Demo observation not kept for Demo Student. Maths, Out of seat']);
  });

  test('bundles are taken in one after the other, in the order they landed', async () => {
    const second = 'tok-9z8y7x6w';
    await issueAndLand(host, plan());
    await issueAndLand(host, plan({ token: second }));
    void enqueueBundleIngest(TOKEN, 'live');
    void enqueueBundleIngest(second, 'live');
    void enqueueBundleIngest(TOKEN, 'live');
    await ingestQueueIdle();
    const reads = host.shell.calls.filter((c) => ['companion_read_landed_bundle', 'companion_delete_landed_bundle'].includes(c.command)).map((c) => [c.command, (c.args as { token: string }).token]);
    expect(reads).toEqual([
      ['companion_read_landed_bundle', TOKEN],
      ['companion_delete_landed_bundle', TOKEN],
      ['companion_read_landed_bundle', second],
      ['companion_delete_landed_bundle', second],
    ]);
    expect(await allSessions()).toHaveLength(2);
  });
});

describe('an ABC observation', () => {
  const abc = {
    kind: 'abc',
    behaviors: [{ id: 1, label: 'Hits' }, { id: 2, label: 'Shouts' }],
    antecedent_tags: [{ id: 1, label: 'Demand' }],
    consequence_tags: [{ id: 1, label: 'Peer laughed', category: 'obtain' }],
  };
  test('keeps the usable custom labels said as the session says them, and applies the phone\u2019s refinement answers', async () => {
    const warn = vi.spyOn(console, 'warn');
    const long = 'x'.repeat(41);
    const fixture = await issueAndLand(host, plan({
      manifest: abc,
      desktop: {},
      clips: {},
      commands: [
        { cmd: 'abc_tag', entry_id: 'e-1', behavior_id: 2, antecedent_tag_ids: [1], consequence_tag_ids: [1], consequence_custom_labels: ['  ', 'peer LAUGHED', 'Got a sticker', long], behavior_text: 'Shouted at a peer' },
        { cmd: 'refine_answer', step_key: 'custom:got a sticker', answer: 'tangible' },
        { cmd: 'refine_answer', step_key: 'custom:peer laughed', answer: 'bribery' },
      ],
    }));
    await enqueueBundleIngest(TOKEN, 'live');
    const saved = await session(await returnedSessionId(TOKEN, fixture.manifestSha256));
    expect(saved).toMatchObject({ method: 'ABC', refinementPending: ['custom:peer laughed'] });
    const [entry] = saved!.abcEntries as { behaviors: string[]; behaviorDescription: string; consequence: { tags: string[] }; antecedent: { tags: string[] } }[];
    expect([entry.behaviors, entry.behaviorDescription, entry.antecedent.tags, entry.consequence.tags]).toEqual([['Shouts'], 'Shouted at a peer', ['Demand'], ['Peer laughed', 'Got a sticker']]);
    const tags = saved!.abcTags as { consequences: { label: string; category: string | null }[] };
    expect(tags.consequences.map((t) => [t.label, t.category])).toEqual([['Peer laughed', null], ['Got a sticker', 'tangible']]);
    // A label that no tag has becomes a tag of the student's library, under the id the session uses.
    const library = await abcTagSets.customTagsFor('stu-1');
    const made = library.find((t) => t.label === 'Got a sticker' && t.column === 'consequence');
    expect(made).toBeDefined();
    expect((saved!.abcTags as { consequences: { id: string; label: string }[] }).consequences.find((t) => t.label === 'Got a sticker')?.id).toBe(made!.id);
    expect(warn).toHaveBeenCalledWith('[ingest] dropped 2 invalid custom label(s) on e-1');
  });
});

describe('an observation that cannot be taken in', () => {
  const tamperPacket = (s: LandingPlan): LandingPlan => ({ ...s, header: { packet_raw: btoa(JSON.stringify({ token: TOKEN, manifest: { session_token: TOKEN } })) } });
  const cases: [string, (s: LandingPlan) => LandingPlan, () => void, string, string, string | RegExp, string][] = [
    ['a token outside the grammar', (s) => s, () => {}, 'read_failed', 'malformed', 'invalid token grammar', 'A returned observation could not be read. Open the phone menu in the title bar.'],
    ['an envelope that fails its check', (s) => s, () => host.failNext('companion_read_landed_bundle', 'envelope_invalid: tag mismatch'), 'envelope_invalid', 'unverified', 'envelope_invalid: tag mismatch',
      "A returned observation came from a phone that isn't paired to this computer. Pair the phone again and it will send the observation back."],
    ['a member that fails its digest', (s) => s, () => host.failNext('companion_read_landed_bundle', 'member "clips/1.aac" digest mismatch'), 'read_failed', 'malformed', 'member "clips/1.aac" digest mismatch', 'A returned observation could not be read. Open the phone menu in the title bar.'],
    ['a newer journal', (s) => ({ ...s, header: { journal_version: 2 } }), () => {}, 'version', 'newer_version', 'Unsupported journal_version: 2', 'Maths, Out of seat: returned observation could not be read. Open the phone menu in the title bar.'],
    ['a journal with a gap', (s) => ({ ...s, commands: [{ cmd: 'mark', target: 1 }, { cmd: 'mark', target: 1, seq: 9 }] }), () => {}, 'seq_gap', 'malformed', 'Seq gap: expected 3, got 9', 'Maths, Out of seat: returned observation could not be read. Open the phone menu in the title bar.'],
    ['a packet that is not the one issued', tamperPacket, () => {}, 'binding_mismatch', 'mismatched', 'packet blob sha256 does not match the issued checkout',
      "Maths, Out of seat: returned observation doesn't match the setup sent to this phone. Open the phone menu in the title bar."],
    ['a command of another observation', (s) => ({ ...s, commands: [{ cmd: 'mark', target: 1 }, { cmd: 'mark', target: 2, session_token: 'tok-other00' }] }), () => {}, 'binding_mismatch', 'mismatched', 'command at seq 3 has a foreign session_token',
      "Maths, Out of seat: returned observation doesn't match the setup sent to this phone. Open the phone menu in the title bar."],
    ['clips while the voice model is missing', (s) => s, () => (host.voiceReady = false), 'voice_model_missing', 'needs_voice_model', 'voice-note transcription model is not downloaded',
      'Ana Ruiz: returned observation needs the transcription model. Maths, Out of seat. Download the transcription model in Settings \u2192 Transcription.'],
    ['a save that fails', (s) => s, () => host.failNext('create_session', 'disk I/O error'), 'save_failed', 'transient', 'disk I/O error', 'Ana Ruiz: returned observation could not be saved. Maths, Out of seat. Restart Corvane to try again.'],
    ['a student that cannot be read', (s) => s, () => host.failNext('get_student', 'database is locked'), 'db_unavailable', 'transient', 'database is locked', 'Maths, Out of seat: returned observation could not be saved. Restart Corvane to try again.'],
  ];
  test.each(cases)('%s', async (name, change, arrange, code, cls, message, notice) => {
    const token = name === 'a token outside the grammar' ? 'Tok/../x' : TOKEN;
    if (token === TOKEN) await issueAndLand(host, change(plan()));
    arrange();
    const outcome = await ingestLandedBundle(token);
    expect(outcome).toMatchObject({ ok: false, token, code, message });
    await enqueueBundleIngest(token, 'live');
    expect(notices).toEqual([notice]);
    const listed = retainedBundles().map((b) => [b.token, b.classification, b.errorCode]);
    expect(listed).toEqual(cls === 'transient' ? [] : [[token, cls, code]]);
    // Nothing leaves the inbox, the phone is not told and no session is kept.
    expect(host.commands()).not.toContain('companion_ack_bundle');
    expect(host.commands()).not.toContain('companion_delete_landed_bundle');
    expect(await allSessions()).toEqual([]);
  });

  test('a bundle without its checkout is kept as orphaned, with what its journal says', async () => {
    const fixture = await issueAndLand(host, plan());
    await handleInMemoryCommand('delete_student', { id: 'stu-1', isDemo: false });
    await enqueueBundleIngest(TOKEN, 'live');
    const [kept] = retainedBundles();
    expect(kept).toMatchObject({ token: TOKEN, classification: 'orphaned', errorCode: 'unresolvable', label: 'Maths, Out of seat', kind: 'interval', manifestSha256: fixture.manifestSha256 });
    expect(notices).toEqual(['Maths, Out of seat: returned observation needs attention. Open the phone menu in the title bar.']);
  });

  test('a bundle that waited for the voice model is taken in once the model is ready', async () => {
    host.voiceReady = false;
    await issueAndLand(host, plan());
    await enqueueBundleIngest(TOKEN, 'live');
    expect(retainedBundles().map((b) => b.classification)).toEqual(['needs_voice_model']);
    // A retained bundle is not queued again by a second landing notice.
    await enqueueBundleIngest(TOKEN, 'live');
    expect(host.commands().filter((c) => c === 'companion_read_landed_bundle')).toHaveLength(1);

    host.voiceReady = true;
    await voiceModelStore.refresh();
    retryVoiceModelBundles();
    await ingestQueueIdle();
    expect(retainedBundles()).toEqual([]);
    expect((await checkout())!.status).toBe('returned');
    expect(await allSessions()).toHaveLength(1);
  });
});

describe('the retained list', () => {
  const orphan = async (token: string, landed: number | null) => {
    await issueAndLand(host, plan({ token }));
    if (landed !== null) rememberLandedAt(token, landed);
  };

  test('lists newest first, and forgets a bundle discarded, superseded or landed again after an envelope failure', async () => {
    await orphan('tok-older-001', 1_000);
    await orphan('tok-newer-002', 5_000);
    await orphan('tok-undated-3', null);
    // The student and with it the checkouts are gone: each bundle is kept as orphaned.
    await handleInMemoryCommand('delete_student', { id: 'stu-1', isDemo: false });
    for (const token of ['tok-older-001', 'tok-newer-002', 'tok-undated-3']) await enqueueBundleIngest(token, 'sweep');
    expect(retainedBundles().map((b) => b.token)).toEqual(['tok-newer-002', 'tok-older-001', 'tok-undated-3']);

    dropRetainedBundle('tok-older-001');
    bundleSuperseded('tok-undated-3');
    expect(retainedBundles().map((b) => b.token)).toEqual(['tok-newer-002']);

    host.failNext('companion_read_landed_bundle', 'envelope_invalid: bad tag', 1);
    await enqueueBundleIngest('tok-undated-3', 'live');
    expect(retainedBundles().map((b) => [b.token, b.classification])).toContainEqual(['tok-undated-3', 'unverified']);
    await bundleLanded('tok-undated-3', 9_000);
    // Landed again it is read again (and is an orphan this time).
    expect(retainedBundles().map((b) => [b.token, b.classification, b.landedAtMs])).toEqual([
      ['tok-undated-3', 'orphaned', 9_000],
      ['tok-newer-002', 'orphaned', 5_000],
    ]);
  });

  test('a bundle the bridge would not take is listed under its checkout with the bridge\u2019s sentence, said once, and goes once it lands', async () => {
    const fixture = await issueAndLand(host, plan());
    host.inbox.delete(TOKEN);
    const why = 'Corvane did not take this observation from the phone: it needs 67 MB free on the disk of /data and 10 MB is free.';
    await bundleRefused(TOKEN, why, 3_000);
    await bundleRefused(TOKEN, why, 4_000);
    expect(retainedBundles().map((b) => [b.classification, b.label, b.detail, b.landedAtMs])).toEqual([['refused', 'Maths, Out of seat', why, 4_000]]);
    expect(notices).toEqual(['Maths, Out of seat: returned observation was not taken from the phone. Open the phone menu in the title bar.']);
    // Space was freed and the phone sent it again: it lands and is taken in.
    host.inbox.set(TOKEN, fixture);
    await bundleLanded(TOKEN, 5_000);
    expect(retainedBundles()).toEqual([]);
    expect((await checkout())!.status).toBe('returned');
  });

  test('an attached bundle is taken in again', async () => {
    await issueAndLand(host, plan());
    host.failNext('companion_read_landed_bundle', 'member "journal.jsonl" digest mismatch', 1);
    await enqueueBundleIngest(TOKEN, 'live');
    expect(retainedBundles().map((b) => b.classification)).toEqual(['malformed']);
    await retryRetainedBundle(TOKEN);
    expect(retainedBundles()).toEqual([]);
    expect((await checkout())!.status).toBe('returned');
  });
});
