// The product's mark: the application icon and the word mark, drawn inline so the page needs no
// extra file.

export function AppIcon({ size = 96, label }) {
  const a11y = label ? { role: 'img', 'aria-label': label } : { 'aria-hidden': true };
  return (
    <svg width={size} height={size} viewBox="0 0 96 96" className="app-icon" {...a11y}>
      <defs>
        <linearGradient id="hl-icon-bg" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#1d2a2c" />
          <stop offset="1" stopColor="#0b5f59" />
        </linearGradient>
        <linearGradient id="hl-icon-shield" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#3fe0d7" />
          <stop offset="1" stopColor="#17b3ab" />
        </linearGradient>
      </defs>
      <rect x="4" y="4" width="88" height="88" rx="24" fill="url(#hl-icon-bg)" />
      <path
        d="M48 17 24 26v18c0 16 10.4 29.3 24 35 13.6-5.7 24-19 24-35V26z"
        fill="url(#hl-icon-shield)"
        opacity="0.95"
      />
      <path d="M38 37v24M58 37v24M38 49h20" stroke="#04211f" strokeWidth="6" strokeLinecap="round" fill="none" />
    </svg>
  );
}

export function Wordmark({ height = 22 }) {
  const width = Math.round((height * 150) / 22);
  return (
    <svg width={width} height={height} viewBox="0 0 150 22" role="img" aria-label="Harrowlyne" className="wordmark">
      <text
        x="75"
        y="17"
        textAnchor="middle"
        fill="#ffffff"
        fontFamily="Inter, Segoe UI, system-ui, sans-serif"
        fontWeight="800"
        fontSize="18"
        letterSpacing="1"
      >
        HARROWLYNE
      </text>
    </svg>
  );
}
