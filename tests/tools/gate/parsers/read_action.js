// What Node reads as "action" from each query: one hex-encoded query a line on
// stdin, one JSON object a line on stdout. URLSearchParams (the WHATWG
// parser), querystring (maxKeys 1,000) and qs as Express's "extended" query
// parser calls it. qs comes from the folder named by the first argument.
'use strict';
const querystring = require('querystring');
const path = require('path');
const readline = require('readline');
const qs = require(path.join(process.argv[2], 'node_modules', 'qs'));

function oneOrAll(values) {
  if (values.length === 0) return null;
  return values.length === 1 ? values[0] : values;
}

function safely(read) {
  try {
    const value = read();
    return value === undefined ? null : value;
  } catch (error) {
    return { error: error.name };
  }
}

const out = [];
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const query = Buffer.from(line.trim(), 'hex').toString('latin1');
  out.push(JSON.stringify({
    URLSearchParams: safely(() => oneOrAll(new URLSearchParams(query).getAll('action'))),
    querystring: safely(() => querystring.parse(query).action),
    qs: safely(() => qs.parse(query, { allowPrototypes: true }).action),
  }));
}).on('close', () => process.stdout.write(out.join('\n') + (out.length ? '\n' : '')));
