// Small presentational pieces shared by the screens. None reads the store; each reports through
// its callbacks.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { AlertIcon, ChevronDownIcon, ChevronLeftIcon, CloseIcon, SearchIcon } from './icons.jsx';

export const focusableSelector =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function PageHeader({ title, subtitle, onBack, action }) {
  return (
    <header className="page-header">
      {onBack && (
        <button type="button" className="icon-button" aria-label="Go back" onClick={onBack}>
          <ChevronLeftIcon size={18} />
        </button>
      )}
      <div className="page-heading">
        <h1 tabIndex={-1}>{title}</h1>
        {subtitle && <p className="page-subtitle">{subtitle}</p>}
      </div>
      {action && <div className="page-header-action">{action}</div>}
    </header>
  );
}

// Text that changes while nobody touches the window (a clock, a speed, an age), written as a new
// text node each time rather than by editing the one in place. WebKitGTK answers an edit of a text
// node's data by running its display link for half a second: some 30 wake-ups of each of the
// window's processes a second for a ticking clock, where a replaced node costs one redraw.
export function LiveText({ as: Tag = 'span', text, ...props }) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    ref.current.textContent = text;
  }, [text]);
  return <Tag ref={ref} {...props} />;
}

// A label and its value on one line of a panel; `valueClass` styles the value further.
export function KvRow({ label, children, valueClass }) {
  return (
    <div className="kv-row">
      <span className="kv-label">{label}</span>
      <span className={valueClass ? `kv-value ${valueClass}` : 'kv-value'}>{children}</span>
    </div>
  );
}

// A decorative picture from outside that may not arrive (the flags). After a failed load it keeps
// its place but draws nothing: WebKit would draw its broken-image glyph even with an empty `alt`.
export function OptionalPicture({ className, ...props }) {
  const [failed, setFailed] = useState(false);
  return (
    <img
      className={failed ? `${className} is-failed` : className}
      alt=""
      {...props}
      onError={() => setFailed(true)}
    />
  );
}

export function Spinner({ size = 16, label }) {
  const spinner = <span className="spinner" aria-hidden="true" style={{ width: size, height: size }} />;
  if (!label) return spinner;
  return (
    <span className="spinner-wrap">
      {spinner}
      <span className="sr-only">{label}</span>
    </span>
  );
}

// Room kept between an open menu and the trigger, and between the menu and the window's edge.
const MENU_GAP = 4;
const MENU_MARGIN = 8;
const MENU_MAX_HEIGHT = 240;

// Where an open menu goes: below the trigger when its whole list fits there, else above when it
// fits there, else on the roomier side with its height cut to the room (the list then scrolls).
// It is placed against the window, never inside a box that scrolls, so no dialog body clips it.
export function placeMenu(trigger, listHeight, windowHeight) {
  const natural = Math.min(MENU_MAX_HEIGHT, listHeight);
  const below = windowHeight - trigger.bottom - MENU_GAP - MENU_MARGIN;
  const above = trigger.top - MENU_GAP - MENU_MARGIN;
  const up = natural > below && (natural <= above || above > below);
  return {
    up,
    style: {
      left: trigger.left,
      width: trigger.width,
      maxHeight: Math.max(0, Math.min(MENU_MAX_HEIGHT, up ? above : below)),
      ...(up ? { bottom: windowHeight - trigger.top + MENU_GAP } : { top: trigger.bottom + MENU_GAP }),
    },
  };
}

// WebKitGTK on X11 reports Shift+Tab as the key "Unidentified" with the code "Tab": the code
// says which key it was.
export const isTabKey = (event) => event.key === 'Tab' || event.code === 'Tab';

export function SelectMenu({ value, options, onChange, label, id, className }) {
  const listId = useId();
  const rootRef = useRef(null);
  const triggerRef = useRef(null);
  const listRef = useRef(null);
  const selectedIndex = options.findIndex((o) => o.value === value);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(selectedIndex >= 0 ? selectedIndex : 0);
  const [placement, setPlacement] = useState(null);
  const selectedOrFirst = selectedIndex >= 0 ? selectedIndex : 0;
  const shown = selectedIndex >= 0 ? options[selectedIndex].label : (options[0]?.label ?? '');

  const close = useCallback((refocus) => {
    setOpen(false);
    setPlacement(null);
    if (refocus) triggerRef.current?.focus();
  }, []);

  // Placed before the first paint of the open list, and again whenever the page scrolls or the
  // window changes size, so the list follows its trigger.
  useLayoutEffect(() => {
    if (!open) return undefined;
    const place = () => {
      const list = listRef.current;
      const trigger = triggerRef.current;
      if (!list || !trigger) return;
      setPlacement(placeMenu(trigger.getBoundingClientRect(), list.scrollHeight, window.innerHeight));
    };
    place();
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [open]);

  // Keyboard moves keep the active option in sight inside a list that scrolls.
  useEffect(() => {
    if (open) document.getElementById(`${listId}-${active}`)?.scrollIntoView?.({ block: 'nearest' });
  }, [open, active, listId]);

  const choose = (index) => {
    const option = options[index];
    if (!option) return;
    onChange(option.value);
    close(true);
  };

  useEffect(() => {
    if (!open) return undefined;
    const onMouseDown = (event) => {
      if (!rootRef.current?.contains(event.target)) close(false);
    };
    const onKeyDown = (event) => {
      if (event.key === 'Escape') close(true);
    };
    document.addEventListener('mousedown', onMouseDown);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('mousedown', onMouseDown);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, [open, close]);

  const onKeyDown = (event) => {
    const count = options.length;
    switch (event.key) {
      case 'ArrowDown':
      case 'ArrowUp': {
        event.preventDefault();
        if (!open) {
          setActive(selectedOrFirst);
          setOpen(true);
        } else if (count > 0) {
          const step = event.key === 'ArrowDown' ? 1 : -1;
          setActive((i) => (i + step + count) % count);
        }
        break;
      }
      case 'Home':
        if (open) {
          event.preventDefault();
          setActive(0);
        }
        break;
      case 'End':
        if (open) {
          event.preventDefault();
          setActive(Math.max(0, count - 1));
        }
        break;
      case 'Enter':
      case ' ':
        event.preventDefault();
        if (open) choose(active);
        else setOpen(true);
        break;
      default:
        if (open && isTabKey(event)) close(false);
    }
  };

  return (
    <div className={className ? `select ${className}` : 'select'} ref={rootRef}>
      {/* A combobox: announced with its label and the chosen value, which is its text. */}
      <button
        type="button"
        role="combobox"
        id={id}
        ref={triggerRef}
        className="select-trigger"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={label}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={open ? `${listId}-${active}` : undefined}
        onClick={() => {
          setActive(selectedOrFirst);
          setOpen((o) => !o);
        }}
        onKeyDown={onKeyDown}
      >
        <span className="select-value">{shown}</span>
        <ChevronDownIcon size={14} />
      </button>
      {open && (
        <ul
          ref={listRef}
          className={placement?.up ? 'select-list is-above' : 'select-list'}
          role="listbox"
          id={listId}
          aria-label={label}
          style={placement?.style}
        >
          {options.map((option, index) => {
            const classes = ['select-option'];
            if (index === active) classes.push('is-active');
            if (option.value === value) classes.push('is-selected');
            return (
              <li
                key={String(option.value)}
                id={`${listId}-${index}`}
                role="option"
                aria-selected={option.value === value}
                className={classes.join(' ')}
                onMouseEnter={() => setActive(index)}
                onClick={() => choose(index)}
              >
                {option.label}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

// Displayed: neither the element nor an ancestor inside the dialog is hidden by style.
function isShown(element, dialog) {
  if (element === document.activeElement) return true;
  if (getComputedStyle(element).visibility === 'hidden') return false;
  for (let node = element; node && node !== dialog; node = node.parentElement) {
    if (node.hidden || getComputedStyle(node).display === 'none') return false;
  }
  return true;
}

// Live regions stay out of it: what they announce (the connection's state, a toast) still
// matters while a dialog is open.
const keepsAnnouncing = (element) =>
  element.hasAttribute('aria-live') || ['alert', 'status'].includes(element.getAttribute('role'));

// Makes the page inert around `keep`: every sibling of it and of its ancestors, including those
// that appear while it is there, so that neither the keyboard nor a click reaches the page behind
// a dialog. Returns what undoes it.
function inertOutside(keep) {
  const chain = [];
  for (let node = keep; node && node !== document.body; node = node.parentElement) chain.push(node);
  const made = [];
  const shut = (element) => {
    if (!(element instanceof Element) || chain.includes(element) || element.hasAttribute('inert')) return;
    if (keepsAnnouncing(element)) return;
    element.setAttribute('inert', '');
    made.push(element);
  };
  const parents = chain.map((node) => node.parentElement).filter(Boolean);
  parents.forEach((parent) => [...parent.children].forEach(shut));
  const observer = new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach(shut)));
  parents.forEach((parent) => observer.observe(parent, { childList: true }));
  return () => {
    observer.disconnect();
    made.forEach((element) => element.removeAttribute('inert'));
  };
}

export function Modal({ title, description, onClose, children, footer, size = 'medium' }) {
  const backdropRef = useRef(null);
  const dialogRef = useRef(null);

  useLayoutEffect(() => {
    const previous = document.activeElement;
    const overflow = document.body.style.overflow;
    const restoreOutside = inertOutside(backdropRef.current);
    // Let fields that focus themselves run first, then take the focus to the first control.
    const timer = setTimeout(() => {
      const dialog = dialogRef.current;
      if (!dialog) return;
      const first = dialog.querySelector(focusableSelector);
      (first ?? dialog).focus();
    }, 0);
    document.body.style.overflow = 'hidden';
    return () => {
      clearTimeout(timer);
      restoreOutside();
      document.body.style.overflow = overflow;
      if (previous && previous.isConnected && typeof previous.focus === 'function') previous.focus();
    };
  }, []);

  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return undefined;
    const onKeyDown = (event) => {
      if (event.key === 'Escape') {
        event.stopPropagation();
        event.nativeEvent?.stopImmediatePropagation?.();
        onClose();
        return;
      }
      if (!isTabKey(event)) return;
      const items = [...dialog.querySelectorAll(focusableSelector)].filter((el) => isShown(el, dialog));
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      // Wraps wherever no focusable element lies beyond the focus in the direction of travel: on
      // the first or the last, and on the dialog itself, which a click on its text focuses.
      const active = document.activeElement;
      const follows = (el) => active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING;
      if (event.shiftKey && !items.some((el) => el !== active && !follows(el))) {
        event.preventDefault();
        items[items.length - 1].focus();
      } else if (!event.shiftKey && !items.some((el) => el !== active && follows(el))) {
        event.preventDefault();
        items[0].focus();
      }
    };
    dialog.addEventListener('keydown', onKeyDown);
    return () => dialog.removeEventListener('keydown', onKeyDown);
  }, [onClose]);

  return (
    <div
      ref={backdropRef}
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby="modal-title"
        aria-describedby={description ? 'modal-description' : undefined}
        className={`modal modal-${size}`}
        tabIndex={-1}
      >
        <div className="modal-header">
          <div>
            <h2 id="modal-title">{title}</h2>
            {description && (
              <p id="modal-description" className="modal-description">
                {description}
              </p>
            )}
          </div>
          <button type="button" className="icon-button" aria-label="Close dialog" onClick={onClose}>
            <CloseIcon size={16} />
          </button>
        </div>
        <div className="modal-body">{children}</div>
        {footer && <div className="modal-footer">{footer}</div>}
      </div>
    </div>
  );
}

export function ToggleSwitch({ on, onChange, pink = false, disabled = false, label }) {
  const classes = ['toggle'];
  if (on) classes.push('on');
  if (pink) classes.push('pink');
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={classes.join(' ')}
      disabled={disabled}
      onClick={() => onChange(!on)}
    />
  );
}

// A search field with its magnifier; `label` names it for assistive technology.
export function SearchBox({ value, onChange, placeholder, label }) {
  return (
    <label className="search-box">
      <SearchIcon size={16} />
      <input
        type="search"
        placeholder={placeholder}
        aria-label={label}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    </label>
  );
}

// DNS leak protection is asked for but the system cannot send DNS through the tunnel: `text` is
// what the components report says to do about it.
export function DnsWarning({ text }) {
  return (
    <p className="dns-warning" role="status">
      <AlertIcon size={16} />
      <span>DNS is not protected. {text}</span>
    </p>
  );
}
