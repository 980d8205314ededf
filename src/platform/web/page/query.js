// The page's query: what the command line is to the native program.
//
//   ?offline          the virtual clock, no sound, as fast as the page allows
//   &limit=SECONDS    end an offline run after this much demo time (--limit)
//   &trace            collect the per-frame trace (--trace)
//   ?content=URL      the song and pictures from a folder of this site
//
// A bad value is refused here, before any run, in the page's own words (the
// query's names, not the command line's options), with the status the
// native program gives a bad option (2).

export const kBadQueryStatus = 2;

// Seconds as the native --limit takes them: digits with at most one point,
// above 0.
function isSeconds(text) {
  return /^(\d+\.?\d*|\.\d+)$/.test(text) && text.length <= 20 && Number(text) > 0;
}

// The query of `search`: {offline, limit, trace, content, error}; `error` is
// a one-line reason when a value is refused, else null.
export function readQuery(search) {
  const params = new URLSearchParams(search);
  const query = {
    offline: params.has('offline'),
    limit: params.get('limit'),
    trace: params.has('trace'),
    content: (params.get('content') || 'content').replace(/\/+$/, '') || 'content',
    error: null,
  };
  if (query.limit !== null && !isSeconds(query.limit)) {
    query.error = `limit= wants a number of seconds above 0, not '${query.limit}'`;
  }
  return query;
}

// The program's arguments for a run of `query`.
export function programArguments(query) {
  if (!query.offline) return [];
  const args = ['--offline'];
  if (query.limit) args.push('--limit', query.limit);
  if (query.trace) args.push('--trace', '/trace.tsv');
  return args;
}
