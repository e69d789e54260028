import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SubscriptionChooser } from '../src/screens/SubscriptionChooser.jsx';
import { appStore } from '../src/store.js';
import { installMockBridge } from '../src/mock/mockBridge.js';
import { deferred, errorReply } from './helpers.js';

const sub = (id, fields = {}) => ({
  id,
  order_no: `HL-${id}`,
  status: 1,
  status_label: 'Active',
  package_name: `Package ${id}`,
  billing_cycle_label: 'Monthly',
  expires_at: null,
  suspended: false,
  username: `user${id}`,
  ...fields,
});

function show(subscriptions, selected = null) {
  appStore.setState({
    session: { signed_in: true, subscriptions },
    settings: { selected_subscription: selected, subscription_chosen: false },
  });
  render(<SubscriptionChooser />);
  return (name) => screen.getByRole('heading', { level: 2, name }).closest('section');
}

let bridge;
beforeEach(() => {
  appStore.reset();
  bridge = installMockBridge({ scenario: 'chooser' });
  vi.useRealTimers();
});

describe('SubscriptionChooser', () => {
  it('waits with a spinner while the account lists no subscriptions', () => {
    show([]);
    expect(screen.getByRole('heading', { level: 1, name: 'Choose a subscription' })).toBeInTheDocument();
    expect(screen.getByText('Loading subscriptions')).toHaveClass('sr-only');
    expect(screen.getByText(/Loading your subscriptions…/)).toBeInTheDocument();
  });

  it.each([
    ['usable', {}, 'Select This Subscription', false, 'Active', 'pill-live'],
    ['the stored choice', { id: 5 }, 'Selected', true, 'Active', 'pill-live'],
    ['suspended', { suspended: true }, 'Suspended', true, 'Active', 'pill-muted'],
    ['expired', { status: 2, status_label: 'Expired' }, 'Not available', true, 'Expired', 'pill-muted'],
  ])('a %s card', (_, fields, label, disabled, pill, pillClass) => {
    const card = show([sub(5, fields), sub(6)], fields.id === 5 ? 5 : null)('Package 5');
    const button = within(card).getByRole('button');
    expect(button).toHaveTextContent(label);
    expect(button.disabled).toBe(disabled);
    expect(within(card).getByText(pill)).toHaveClass('pill', pillClass);
    expect(card.classList.contains('is-current')).toBe(label === 'Selected');
    expect(card.classList.contains('is-disabled')).toBe(fields.suspended === true || fields.status === 2);
  });

  it('shows the fallbacks and the days remaining', () => {
    vi.useFakeTimers({ now: Date.UTC(2025, 2, 5, 12), toFake: ['Date'] });
    const card = show([
      sub(7, { package_name: '', username: null, billing_cycle_label: '', expires_at: '2025-03-05T18:00:00Z' }),
      sub(8),
    ])('VPN');
    expect(within(card).getByText('HL-7')).toBeInTheDocument();
    expect(within(card).getByText('Username').nextSibling).toHaveTextContent('—');
    expect(within(card).getByText('Package Type').nextSibling).toHaveTextContent('—');
    expect(within(card).getByText('Expiry Date').nextSibling).toHaveTextContent('05 Mar 2025');
    expect(within(card).getByRole('button')).toHaveTextContent('Select This Subscription (1 day remaining)');
  });

  it('one selection at a time: every button waits, the chosen one is busy; a failure frees them again', async () => {
    const held = deferred();
    bridge.respond('select_subscription', () => held.promise);
    const card = show([sub(1), sub(2)]);
    await userEvent.click(within(card('Package 2')).getByRole('button'));
    const busy = within(card('Package 2')).getByRole('button');
    expect(busy).toHaveAttribute('aria-busy', 'true');
    expect(within(busy).getByText('Selecting')).toHaveClass('sr-only');
    expect(within(card('Package 1')).getByRole('button')).toBeDisabled();

    await act(async () => held.reject(errorReply('forbidden', 'This account is not allowed to do that.')));
    expect(within(card('Package 1')).getByRole('button')).toBeEnabled();
    expect(appStore.getState().toasts.map((t) => t.message)).toEqual(['This account is not allowed to do that.']);
  });
});
