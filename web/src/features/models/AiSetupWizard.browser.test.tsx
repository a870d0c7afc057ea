// The AI setup in a plain browser, where there is no engine to set up.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { AiSetupWizard } from './AiSetupWizard';

afterEach(cleanup);

test('outside the desktop app the setup points to it and only closes', () => {
  const onClose = vi.fn();
  render(<AiSetupWizard open onClose={onClose} />);
  expect(screen.getByRole('heading', { name: 'Set up AI features' })).toBeTruthy();
  expect(screen.getByText('AI setup is available in the desktop app. Download it from the website to continue.')).toBeTruthy();
  expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Close']);
  fireEvent.click(screen.getByRole('button', { name: 'Close' }));
  expect(onClose).toHaveBeenCalled();
});
