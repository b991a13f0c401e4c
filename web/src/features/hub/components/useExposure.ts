// Calls `onExposed` once when the element is at least half visible; again after `key` changes.
import { useEffect, useRef } from "react";

export function useExposure<T extends Element>(key: string, onExposed: () => void) {
  const ref = useRef<T>(null);
  const callback = useRef(onExposed);
  callback.current = onExposed;
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.intersectionRatio >= 0.5)) {
          observer.disconnect();
          callback.current();
        }
      },
      { threshold: 0.5 },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [key]);
  return ref;
}
