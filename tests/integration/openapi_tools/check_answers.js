// Checks live answers against an OpenAPI document with Prism's own router
// and response validator, the checks its validating proxy makes. Prism's
// proxy itself cannot be used: it follows redirects, so it never sees the
// service's 301s.
//
//   node check_answers.js DOCUMENT < answers
//
// Standard input: one answer a line, as JSON: {method, path, status,
// headers, body} (path as sent, still percent-encoded; body as text).
// Standard output: one line each, as JSON: {operation, problems}, the
// operationId Prism routed the request to and its diagnostics ([] when the
// answer is as the document describes it).
'use strict';
const readline = require('readline');
const { getHttpOperationsFromSpec } = require('@stoplight/prism-http');
const route = require('@stoplight/prism-http/dist/router').default;
const { validateOutput } = require('@stoplight/prism-http/dist/validator');

function bodyOf(answer) {
  const type = Object.entries(answer.headers).find(([k]) => k.toLowerCase() === 'content-type');
  if (type && /json/.test(type[1]) && answer.body !== '') return JSON.parse(answer.body);
  return answer.body;
}

async function main() {
  const operations = await getHttpOperationsFromSpec(process.argv[2]);
  for await (const line of readline.createInterface({ input: process.stdin })) {
    const answer = JSON.parse(line);
    const request = { method: answer.method, url: { path: answer.path }, headers: {} };
    const routed = route({ resources: operations, input: request });
    if (routed._tag === 'Left') {
      console.log(JSON.stringify({ operation: null, problems: [routed.left.message] }));
      continue;
    }
    const checked = validateOutput({
      resource: routed.right,
      element: { statusCode: answer.status, headers: answer.headers, body: bodyOf(answer) },
    });
    const problems = checked._tag === 'Left'
      ? checked.left.map(d => `${(d.path || []).join('.')}: ${d.message} (severity ${d.severity})`)
      : [];
    console.log(JSON.stringify({ operation: routed.right.iid, problems }));
  }
}

main().catch(e => {
  console.error(e);
  process.exit(1);
});
