// Line icons: 24 × 24 stroked drawings in the current text colour, hidden from assistive technology.

export function iconAttributes(size, className) {
  return {
    width: size,
    height: size,
    viewBox: '0 0 24 24',
    fill: 'none',
    stroke: 'currentColor',
    strokeWidth: 1.9,
    strokeLinecap: 'round',
    strokeLinejoin: 'round',
    'aria-hidden': true,
    focusable: 'false',
    className,
  };
}

function makeIcon(defaultSize, children) {
  return function Icon({ size = defaultSize, className }) {
    return <svg {...iconAttributes(size, className)}>{children}</svg>;
  };
}

export const BoltIcon = makeIcon(20, <path d="M13 2 4 14h7l-1 8 9-12h-7l1-8z" />);
export const ClockIcon = makeIcon(
  20,
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 7v5l3 2" />
  </>,
);
export const DownloadIcon = makeIcon(
  18,
  <>
    <path d="M12 4v11" />
    <path d="m7 10 5 5 5-5" />
    <path d="M5 20h14" />
  </>,
);
export const UploadIcon = makeIcon(
  18,
  <>
    <path d="M12 16V5" />
    <path d="m7 10 5-5 5 5" />
    <path d="M5 20h14" />
  </>,
);
export const PinIcon = makeIcon(
  14,
  <>
    <path d="M12 21s-7-6.1-7-11.5a7 7 0 0 1 14 0C19 14.9 12 21 12 21z" />
    <circle cx="12" cy="9.5" r="2.5" />
  </>,
);
export const MonitorIcon = makeIcon(
  14,
  <>
    <rect x="3" y="4" width="18" height="12" rx="2" />
    <path d="M8 20h8M12 16v4" />
  </>,
);
export const HomeIcon = makeIcon(
  20,
  <>
    <path d="M3 11 12 4l9 7" />
    <path d="M5 10v10h5v-6h4v6h5V10" />
  </>,
);
export const MapIcon = makeIcon(
  20,
  <>
    <path d="M3 6.5 9 4l6 2.5L21 4v13.5L15 20l-6-2.5L3 20z" />
    <path d="M9 4v13.5M15 6.5V20" />
  </>,
);
export const MailIcon = makeIcon(
  20,
  <>
    <rect x="3" y="5" width="18" height="14" rx="2" />
    <path d="m3.5 6.5 8.5 6.5 8.5-6.5" />
  </>,
);
export const UserIcon = makeIcon(
  20,
  <>
    <circle cx="12" cy="8" r="4" />
    <path d="M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7" />
  </>,
);
export const ChartIcon = makeIcon(
  20,
  <>
    <path d="M3 20h18" />
    <path d="m4 16 5-6 4 3 7-8" />
  </>,
);

const gearSpokes = Array.from({ length: 8 }, (_, k) => {
  const angle = (k * Math.PI) / 4;
  const round = (v) => Math.round(v * 100) / 100;
  return `M${round(12 + 6.4 * Math.cos(angle))} ${round(12 + 6.4 * Math.sin(angle))}L${round(12 + 9.3 * Math.cos(angle))} ${round(12 + 9.3 * Math.sin(angle))}`;
}).join('');

export const GearIcon = makeIcon(
  20,
  <>
    <circle cx="12" cy="12" r="6.4" />
    <circle cx="12" cy="12" r="2.4" />
    <path d={gearSpokes} />
  </>,
);
export const AlertIcon = makeIcon(
  18,
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 7.5v5.5M12 16.5v.01" />
  </>,
);
export const CheckIcon = makeIcon(18, <path d="m5 12.5 4.5 4.5L19 7.5" />);
export const InfoIcon = makeIcon(
  18,
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 11v6M12 7.5v.01" />
  </>,
);
export const CloseIcon = makeIcon(16, <path d="M6 6l12 12M18 6 6 18" />);
export const SearchIcon = makeIcon(
  16,
  <>
    <circle cx="11" cy="11" r="6.5" />
    <path d="m16 16 4.5 4.5" />
  </>,
);
export const FilterIcon = makeIcon(16, <path d="M4 6h16M7 12h10M10 18h4" />);
export const RefreshIcon = makeIcon(
  18,
  <>
    <path d="M20 12a8 8 0 1 1-2.3-5.7" />
    <path d="M20 4v5h-5" />
  </>,
);
export const VolumeLowIcon = makeIcon(
  16,
  <>
    <path d="M4 9.5h3.5L12 6v12l-4.5-3.5H4z" />
    <path d="M15.5 9.5a3.5 3.5 0 0 1 0 5" />
  </>,
);
export const VolumeHighIcon = makeIcon(
  16,
  <>
    <path d="M4 9.5h3.5L12 6v12l-4.5-3.5H4z" />
    <path d="M15.5 9.5a3.5 3.5 0 0 1 0 5" />
    <path d="M18 7a7 7 0 0 1 0 10" />
  </>,
);
export const SignOutIcon = makeIcon(
  16,
  <>
    <path d="M10 4H5v16h5" />
    <path d="M14 8l4 4-4 4M18 12H9" />
  </>,
);
export const LockIcon = makeIcon(
  16,
  <>
    <rect x="5" y="11" width="14" height="9" rx="2" />
    <path d="M8 11V8a4 4 0 0 1 8 0v3" />
  </>,
);
export const ChevronLeftIcon = makeIcon(18, <path d="m15 5-7 7 7 7" />);
export const ChevronRightIcon = makeIcon(16, <path d="m9 5 7 7-7 7" />);
export const ChevronDownIcon = makeIcon(16, <path d="m5 9 7 7 7-7" />);

export function StarIcon({ size = 16, className, filled = false }) {
  return (
    <svg {...iconAttributes(size, className)} fill={filled ? 'currentColor' : 'none'}>
      <path d="m12 3.5 2.6 5.3 5.9.9-4.3 4.1 1 5.8L12 16.9l-5.2 2.7 1-5.8-4.3-4.1 5.9-.9z" />
    </svg>
  );
}

export const EyeIcon = makeIcon(
  16,
  <>
    <path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z" />
    <circle cx="12" cy="12" r="3" />
  </>,
);
export const EyeOffIcon = makeIcon(
  16,
  <>
    <path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z" />
    <circle cx="12" cy="12" r="3" />
    <path d="M4 4l16 16" />
  </>,
);
export const CalendarIcon = makeIcon(
  16,
  <>
    <rect x="4" y="5" width="16" height="15" rx="2" />
    <path d="M4 10h16M8 3v4M16 3v4" />
  </>,
);
export const DocumentIcon = makeIcon(
  16,
  <>
    <path d="M6 3h8l4 4v14H6z" />
    <path d="M14 3v4h4M9 12h6M9 16h6" />
  </>,
);
export const ChatIcon = makeIcon(16, <path d="M4 5h16v11H9l-5 4z" />);
export const ShieldIcon = makeIcon(
  16,
  <>
    <path d="M12 3 5 6v5.5c0 4.4 3 8 7 9.5 4-1.5 7-5.1 7-9.5V6z" />
    <path d="m9 12 2.2 2.2L15.5 10" />
  </>,
);
