/** The product mark: an open rounded square with a signal line; `animated` traces the signal over and over. */
export function ProductMark({ size = 48, animated = false, className = "" }: { size?: number; animated?: boolean; className?: string }) {
  return (
    <svg
      className={`product-mark${animated ? " product-mark--animated" : ""} ${className}`.trim()}
      width={size}
      height={size}
      viewBox="0 0 48 48"
      fill="none"
      aria-hidden="true"
    >
      <path className="product-mark__outline" d="M8 34V14a6 6 0 0 1 6-6h20a6 6 0 0 1 6 6v20a6 6 0 0 1-6 6H20" />
      <path className="product-mark__signal" d="M4 26h10l5-12v24l7-20 4 8h14" pathLength={100} />
    </svg>
  );
}
