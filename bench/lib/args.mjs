// The benchmarks' command-line options: `--name value` and bare `--flag`.

const args = process.argv.slice(2);

/** The value after `name`, or `fallback` when the option is not given. */
export function option(name, fallback) {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
}

export const flag = (name) => args.includes(name);
