// Prints the SUMMARY lines on stdin (SUMMARY|benchmark|measure|figure|goal|reference|ratio) as
// one aligned table.

import { readFileSync } from 'node:fs';

const header = ['benchmark', 'measure', 'figure', 'goal', 'reference', 'ratio'];
const rows = readFileSync(0, 'utf8')
  .split('\n')
  .filter((line) => line.startsWith('SUMMARY|'))
  .map((line) => line.split('|').slice(1, 7));
const table = [header, ...rows].map((row) => header.map((_, i) => (row[i] ?? '').trim()));
const widths = header.map((_, i) => Math.max(...table.map((row) => [...row[i]].length)));
const format = (row) => row.map((cell, i) => cell + ' '.repeat(widths[i] - [...cell].length)).join('  ').trimEnd();
console.log(format(table[0]));
console.log(widths.map((w) => '-'.repeat(w)).join('  '));
for (const row of table.slice(1)) console.log(format(row));
