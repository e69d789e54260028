import { useState } from 'react';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Modal, PageHeader, SelectMenu, Spinner, ToggleSwitch } from '../src/components/widgets.jsx';
import { GearIcon } from '../src/components/icons.jsx';

const options = [
  { value: 'a', label: 'Alpha' },
  { value: 'b', label: 'Beta' },
  { value: 'c', label: 'Gamma' },
];

describe('SelectMenu', () => {
  it.each([
    ['b', 'Beta'],
    ['zzz', 'Alpha'],
  ])('with value %j is a combobox named by its label whose text is %s', (value, shown) => {
    render(<SelectMenu value={value} options={options} onChange={() => {}} label="Letter" />);
    const trigger = screen.getByRole('combobox', { name: 'Letter' });
    expect(trigger).toHaveTextContent(shown);
    expect(trigger).toHaveAttribute('aria-haspopup', 'listbox');
  });

  // Keys pressed on the trigger, starting closed with "Beta" chosen, and where they leave it.
  it.each([
    ['ArrowDown opens on the chosen option', '{ArrowDown}', { open: true, active: 'Beta' }],
    ['ArrowUp opens on the chosen option', '{ArrowUp}', { open: true, active: 'Beta' }],
    ['ArrowDown moves on and wraps from the last to the first', '{ArrowDown}{ArrowDown}{ArrowDown}', { open: true, active: 'Alpha' }],
    ['ArrowUp moves back and wraps from the first to the last', '{ArrowDown}{ArrowUp}{ArrowUp}', { open: true, active: 'Gamma' }],
    ['Home and End do nothing while closed', '{End}{Home}', { open: false }],
    ['End makes the last option active', '{Enter}{End}', { open: true, active: 'Gamma' }],
    ['Home makes the first option active', '{Enter}{Home}', { open: true, active: 'Alpha' }],
    ['Enter chooses the active option, closes and keeps focus', '{Enter}{ArrowDown}{Enter}', { open: false, chosen: ['c'] }],
    ['Space chooses the active option', '{ }{ArrowUp}{ }', { open: false, chosen: ['a'] }],
    ['Enter on the chosen option reports it again', '{Enter}{Enter}', { open: false, chosen: ['b'] }],
    ['Escape closes without choosing', '{ArrowDown}{ArrowDown}{Escape}', { open: false }],
    ['Enter opens again on the option left active', '{ArrowDown}{ArrowDown}{Escape}{Enter}', { open: true, active: 'Gamma' }],
    ['an arrow opens again on the chosen option', '{ArrowDown}{ArrowDown}{Escape}{ArrowDown}', { open: true, active: 'Beta' }],
    ['a click opens again on the chosen option', '{ArrowDown}{ArrowDown}{Escape}[click]', { open: true, active: 'Beta' }],
    ['Tab closes and lets focus move on', '{ArrowDown}{Tab}', { open: false, focus: 'After' }],
    ['other keys do nothing', '{ArrowDown}x{PageDown}', { open: true, active: 'Beta' }],
  ])('%s', async (_, keys, { open, active, chosen = [], focus = 'Letter' }) => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(
      <>
        <SelectMenu value="b" options={options} onChange={onChange} label="Letter" />
        <button type="button">After</button>
      </>,
    );
    const trigger = screen.getByRole('combobox', { name: 'Letter' });
    trigger.focus();
    await user.keyboard(keys.replace('[click]', ''));
    if (keys.endsWith('[click]')) await user.click(trigger);
    expect(trigger).toHaveAttribute('aria-expanded', String(open));
    if (active) expect(document.getElementById(trigger.getAttribute('aria-activedescendant'))).toHaveTextContent(active);
    expect(onChange.mock.calls.map(([v]) => v)).toEqual(chosen);
    expect(document.activeElement).toHaveAccessibleName(focus);
  });

  it('with a value outside its options shows the first label, selects nothing and opens on the first', async () => {
    const user = userEvent.setup();
    render(<SelectMenu value="zzz" options={options} onChange={() => {}} label="Letter" />);
    const trigger = screen.getByRole('combobox', { name: 'Letter' });
    expect(trigger).toHaveTextContent('Alpha');
    await user.click(trigger);
    expect(screen.getAllByRole('option').filter((o) => o.getAttribute('aria-selected') === 'true')).toHaveLength(0);
    expect(trigger.getAttribute('aria-activedescendant')).toBe(screen.getAllByRole('option')[0].id);
  });

  it('wraps with the arrows, chooses with Enter and gives focus back to the trigger', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<SelectMenu value="c" options={options} onChange={onChange} label="Letter" />);
    const trigger = screen.getByRole('combobox', { name: 'Letter' });
    trigger.focus();
    await user.keyboard('{Enter}');
    expect(trigger).toHaveAttribute('aria-expanded', 'true');
    const active = () => document.getElementById(trigger.getAttribute('aria-activedescendant'))?.textContent;
    expect(active()).toBe('Gamma');
    await user.keyboard('{ArrowDown}');
    expect(active()).toBe('Alpha');
    await user.keyboard('{ArrowUp}');
    expect(active()).toBe('Gamma');
    await user.keyboard('{Home}');
    expect(active()).toBe('Alpha');
    await user.keyboard('{Enter}');
    expect(onChange).toHaveBeenCalledWith('a');
    expect(trigger).toHaveAttribute('aria-expanded', 'false');
    expect(trigger).toHaveFocus();
  });

  it('closes on a press outside and on Escape', async () => {
    const user = userEvent.setup();
    render(
      <>
        <SelectMenu value="a" options={options} onChange={() => {}} label="Letter" />
        <p>outside</p>
      </>,
    );
    const trigger = screen.getByRole('combobox', { name: 'Letter' });
    await user.click(trigger);
    await user.click(screen.getByText('outside'));
    expect(screen.queryByRole('listbox')).toBeNull();
    await user.click(trigger);
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(trigger).toHaveFocus();
  });
});

describe('SelectMenu placement', () => {
  afterEach(() => vi.restoreAllMocks());

  // The window's height, the trigger's top and bottom, the list's full height; where it opens.
  it.each([
    ['room below: below the trigger', 768, [100, 140], 200, { top: '144px', maxHeight: '240px' }, false],
    ['near the window bottom: above the trigger', 768, [650, 690], 200, { bottom: '122px', maxHeight: '240px' }, true],
    ['room for neither: the roomier side, cut to fit', 300, [120, 160], 200, { top: '164px', maxHeight: '128px' }, false],
  ])('%s', async (_, windowHeight, [top, bottom], listHeight, style, above) => {
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(windowHeight);
    vi.spyOn(Element.prototype, 'scrollHeight', 'get').mockImplementation(function height() {
      return this.getAttribute('role') === 'listbox' ? listHeight : 0;
    });
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
      const box = this.classList.contains('select-trigger') ? { top, bottom, left: 40, width: 200 } : { top: 0, bottom: 0, left: 0, width: 0 };
      return { ...box, right: box.left + box.width, height: box.bottom - box.top, x: box.left, y: box.top };
    });
    render(<SelectMenu value="a" options={options} onChange={() => {}} label="Letter" />);
    await userEvent.click(screen.getByRole('combobox', { name: 'Letter' }));
    const list = screen.getByRole('listbox');
    expect(list).toHaveStyle({ left: '40px', width: '200px', ...style });
    expect(list.classList.contains('is-above')).toBe(above);
  });
});

function ModalHarness({ withSelect = false, focusField = false }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      {open && (
        <Modal
          title="Edit"
          description="Change things."
          onClose={() => setOpen(false)}
          footer={
            <>
              <button type="button">Cancel</button>
              <button type="button">Save</button>
              <button type="button" disabled>
                Never
              </button>
            </>
          }
        >
          <p>Plain text to click on.</p>
          <input aria-label="Name" autoFocus={focusField} />
          {withSelect && <SelectMenu value="a" options={options} onChange={() => {}} label="Letter" />}
        </Modal>
      )}
    </>
  );
}

describe('Modal', () => {
  it('takes focus to its close button, traps Tab, and gives focus and scrolling back on close', async () => {
    const user = userEvent.setup();
    document.body.style.overflow = 'auto';
    render(<ModalHarness />);
    await user.click(screen.getByRole('button', { name: 'Open' }));
    const dialog = screen.getByRole('dialog', { name: 'Edit' });
    expect(dialog).toHaveAccessibleDescription('Change things.');
    const close = screen.getByRole('button', { name: 'Close dialog' });
    await waitFor(() => expect(close).toHaveFocus());
    expect(document.body.style.overflow).toBe('hidden');

    await user.tab({ shift: true });
    expect(screen.getByRole('button', { name: 'Save' })).toHaveFocus();
    await user.tab();
    expect(close).toHaveFocus();

    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.body.style.overflow).toBe('auto');
    expect(screen.getByRole('button', { name: 'Open' })).toHaveFocus();
    document.body.style.overflow = '';
  });

  it('traps Shift+Tab as WebKitGTK on X11 reports it: key "Unidentified", code "Tab"', async () => {
    const user = userEvent.setup();
    render(<ModalHarness />);
    await user.click(screen.getByRole('button', { name: 'Open' }));
    const close = screen.getByRole('button', { name: 'Close dialog' });
    await waitFor(() => expect(close).toHaveFocus());
    const kept = fireEvent.keyDown(close, { key: 'Unidentified', code: 'Tab', shiftKey: true });
    expect(kept).toBe(false);
    expect(screen.getByRole('button', { name: 'Save' })).toHaveFocus();
    fireEvent.keyDown(document.activeElement, { key: 'Unidentified', code: 'Tab' });
    expect(close).toHaveFocus();
  });

  it('keeps Tab and Shift+Tab inside after a click on its text focuses the dialog itself', async () => {
    const user = userEvent.setup();
    render(<ModalHarness />);
    await user.click(screen.getByRole('button', { name: 'Open' }));
    const dialog = screen.getByRole('dialog');
    await waitFor(() => expect(screen.getByRole('button', { name: 'Close dialog' })).toHaveFocus());
    for (const [keys, lands] of [
      ['{Shift>}{Tab}{/Shift}', 'Save'],
      ['{Tab}', 'Close dialog'],
    ]) {
      await user.click(screen.getByText('Plain text to click on.'));
      expect(dialog).toHaveFocus();
      await user.keyboard(keys);
      expect(screen.getByRole('button', { name: lands })).toHaveFocus();
    }
  });

  it('makes the page behind inert while open, live regions and what was inert already aside', async () => {
    const user = userEvent.setup();
    const Page = ({ late }) => (
      <>
        <p inert>Frozen</p>
        <p aria-live="polite">Connected</p>
        <section>
          <p>Behind</p>
          <ModalHarness />
          {late && <button type="button">Late</button>}
        </section>
      </>
    );
    const { rerender } = render(<Page late={false} />);
    await user.click(screen.getByRole('button', { name: 'Open' }));
    rerender(<Page late />);
    const inert = () => [...document.querySelectorAll('[inert]')].map((el) => el.textContent);
    await waitFor(() => expect(inert()).toEqual(['Frozen', 'Behind', 'Open', 'Late']));
    expect(screen.getByRole('dialog')).toBeInTheDocument();

    await user.keyboard('{Escape}');
    expect(inert()).toEqual(['Frozen']);
    expect(screen.getByRole('button', { name: 'Open' })).toHaveFocus();
  });

  it('a field that focuses itself loses the focus to the close button, and focus is not restored', async () => {
    const user = userEvent.setup();
    render(<ModalHarness focusField />);
    await user.click(screen.getByRole('button', { name: 'Open' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Close dialog' })).toHaveFocus());
    await user.keyboard('{Escape}');
    expect(screen.getByRole('button', { name: 'Open' })).not.toHaveFocus();
  });

  it('Escape in an open select inside closes the whole dialog and goes no further', async () => {
    const user = userEvent.setup();
    const further = vi.fn();
    render(<ModalHarness withSelect />);
    await user.click(screen.getByRole('button', { name: 'Open' }));
    await user.click(screen.getByRole('combobox', { name: 'Letter' }));
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    window.addEventListener('keydown', further);
    await user.keyboard('{Escape}');
    window.removeEventListener('keydown', further);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(further).not.toHaveBeenCalled();
  });

  it.each([
    [undefined, undefined, 'modal-medium', null],
    ['small', 'Short.', 'modal-small', 'Short.'],
    ['large', undefined, 'modal-large', null],
  ])('size %j with description %j: class %s, described by %j', (size, description, sizeClass, described) => {
    render(
      <Modal title="Edit" description={description} size={size} onClose={() => {}}>
        <p>Body</p>
      </Modal>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Edit' });
    expect(dialog).toHaveClass('modal', sizeClass);
    const describedBy = dialog.getAttribute('aria-describedby');
    expect(describedBy ? document.getElementById(describedBy).textContent : null).toBe(described);
  });

  it('closes on a press on the backdrop, not on one that starts inside the dialog', async () => {
    const user = userEvent.setup();
    const { container } = render(<ModalHarness />);
    await user.click(screen.getByRole('button', { name: 'Open' }));
    await user.pointer([{ keys: '[MouseLeft>]', target: screen.getByRole('dialog') }, { target: container.ownerDocument.querySelector('.modal-backdrop') }, { keys: '[/MouseLeft]' }]);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await user.pointer({ keys: '[MouseLeft]', target: document.querySelector('.modal-backdrop') });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('small widgets', () => {
  it('PageHeader shows back and action only when given; its heading takes focus by script only', async () => {
    const onBack = vi.fn();
    const { rerender } = render(<PageHeader title="Invoices" />);
    expect(screen.queryByRole('button', { name: 'Go back' })).toBeNull();
    expect(document.querySelector('.page-header-action')).toBeNull();
    expect(screen.getByRole('heading', { level: 1 })).toHaveAttribute('tabindex', '-1');
    rerender(<PageHeader title="Invoices" subtitle="All of them" onBack={onBack} action={<span>act</span>} />);
    await userEvent.click(screen.getByRole('button', { name: 'Go back' }));
    expect(onBack).toHaveBeenCalledOnce();
    expect(screen.getByText('All of them')).toHaveClass('page-subtitle');
  });

  it('Spinner has screen-reader text only with a label', () => {
    const { container, rerender } = render(<Spinner />);
    expect(container.querySelector('.sr-only')).toBeNull();
    expect(container.querySelector('.spinner')).toHaveStyle({ width: '16px' });
    rerender(<Spinner size={18} label="Loading subscriptions" />);
    expect(screen.getByText('Loading subscriptions')).toHaveClass('sr-only');
    expect(container.querySelector('.spinner')).toHaveStyle({ width: '18px', height: '18px' });
  });

  it('ToggleSwitch reports the opposite value and keeps no state', async () => {
    const onChange = vi.fn();
    render(<ToggleSwitch on={false} onChange={onChange} pink label="Sounds" />);
    const sw = screen.getByRole('switch', { name: 'Sounds' });
    expect(sw).toHaveAttribute('aria-checked', 'false');
    expect(sw).toHaveClass('toggle', 'pink');
    await userEvent.click(sw);
    expect(onChange).toHaveBeenCalledWith(true);
    expect(sw).toHaveAttribute('aria-checked', 'false');
  });

  it('a disabled ToggleSwitch reports nothing', async () => {
    const onChange = vi.fn();
    render(<ToggleSwitch on onChange={onChange} disabled label="Sounds" />);
    const sw = screen.getByRole('switch', { name: 'Sounds' });
    expect(sw).toBeDisabled();
    expect(sw).toHaveClass('toggle', 'on');
    await userEvent.click(sw);
    expect(onChange).not.toHaveBeenCalled();
  });

  it('GearIcon draws eight spokes from radius 6.4 to 9.3', () => {
    const { container } = render(<GearIcon />);
    const d = container.querySelector('path').getAttribute('d');
    const segments = [...d.matchAll(/M([\d.-]+) ([\d.-]+)L([\d.-]+) ([\d.-]+)/g)].map((m) => m.slice(1).map(Number));
    expect(segments).toHaveLength(8);
    for (const [x1, y1, x2, y2] of segments) {
      expect(Math.hypot(x1 - 12, y1 - 12)).toBeCloseTo(6.4, 1);
      expect(Math.hypot(x2 - 12, y2 - 12)).toBeCloseTo(9.3, 1);
    }
  });
});
