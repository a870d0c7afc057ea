// A screen whose code was fetched ahead shows at once, with no fallback in
// between; one whose code nobody fetched shows its fallback until it arrives.
import { cleanup, render, screen } from '@testing-library/react';
import { Suspense } from 'react';
import { afterEach, expect, test } from 'vitest';
import { preloadableLazy } from './preloadableLazy';

afterEach(cleanup);

function setUp() {
  const fallbacks: string[] = [];
  const Fallback = () => {
    fallbacks.push('shown');
    return <p>Opening…</p>;
  };
  let fetched = 0;
  const { Screen, preload } = preloadableLazy(async () => {
    fetched += 1;
    return { default: ({ name }: { name: string }) => <h1>Results · {name}</h1> };
  });
  const show = () =>
    render(
      <Suspense fallback={<Fallback />}>
        <Screen name="Avery Quinn" />
      </Suspense>,
    );
  return { fallbacks, preload, show, fetches: () => fetched };
}

test('a screen fetched ahead renders in the very first commit, without its fallback', async () => {
  const { fallbacks, preload, show, fetches } = setUp();
  await preload();
  show();
  expect(screen.getByRole('heading', { name: 'Results · Avery Quinn' })).toBeTruthy();
  expect(fallbacks).toEqual([]);
  expect(fetches()).toBe(1);
});

test('a screen nobody fetched shows its fallback, then itself once its code is in', async () => {
  const { fallbacks, show, fetches } = setUp();
  show();
  expect(screen.getByText('Opening…')).toBeTruthy();
  expect(await screen.findByRole('heading', { name: 'Results · Avery Quinn' })).toBeTruthy();
  expect(screen.queryByText('Opening…')).toBeNull();
  expect(fallbacks.length).toBeGreaterThan(0);
  expect(fetches()).toBe(1);
});

test('useLoaded gives the component once its code is in, fetched once, and says when the fetch failed', async () => {
  let fetched = 0;
  let fail = true;
  const { useLoaded } = preloadableLazy(async () => {
    fetched += 1;
    if (fail) throw new Error('chunk missing');
    return { default: () => <h1>Students</h1> };
  });
  function Host() {
    const { component: Loaded, failed } = useLoaded();
    if (Loaded) return <Loaded />;
    return <p>{failed ? 'failed' : 'starting'}</p>;
  }
  const first = render(
    <>
      <Host />
      <Host />
    </>,
  );
  expect(screen.getAllByText('starting')).toHaveLength(2);
  expect(await screen.findAllByText('failed')).toHaveLength(2);
  expect(fetched).toBe(1);
  first.unmount();
  // A failed fetch may be tried again.
  fail = false;
  render(<Host />);
  expect(await screen.findByRole('heading', { name: 'Students' })).toBeTruthy();
  expect(fetched).toBe(2);
});
