#!/usr/bin/env node
// Writes the page's typed calls of the host's commands (ui/lib/hostCommands.ts) from their one
// description (host/commands.json).
//   node scripts/host-commands.mjs           writes the file
//   node scripts/host-commands.mjs --check   fails when the file is not what the description gives
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as prettier from 'prettier';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const DESCRIPTION = resolve(root, 'host/commands.json');
const TARGET = resolve(root, 'ui/lib/hostCommands.ts');

const PRIMITIVES = new Set(['string', 'number', 'boolean', 'null']);
const quote = (text) => `'${text.replaceAll('\\', '\\\\').replaceAll("'", "\\'")}'`;
const key = (name) => (/^[A-Za-z_$][\w$]*$/.test(name) ? name : quote(name));

/** A type of the description as TypeScript; fails on anything the description's grammar lacks. */
function typeOf(expression, types, where) {
  return expression
    .split('|')
    .map((alternative) => {
      const text = alternative.trim();
      const list = text.endsWith('[]');
      const base = list ? text.slice(0, -2) : text;
      if (!PRIMITIVES.has(base) && !Object.hasOwn(types, base)) throw new Error(`${where}: unknown type "${base}"`);
      return list ? `${base}[]` : base;
    })
    .join(' | ');
}

/** `text` in lines of at most `width` characters. */
function wrap(text, width) {
  const lines = [''];
  for (const word of text.split(/\s+/)) {
    const line = lines[lines.length - 1];
    if (line && line.length + word.length + 1 > width) lines.push(word);
    else lines[lines.length - 1] = line ? `${line} ${word}` : word;
  }
  return lines;
}

/** A doc comment of `text`, wrapped at 110 columns. */
function doc(text) {
  const lines = wrap(text, 106);
  return lines.length === 1 ? [`/** ${lines[0]} */`] : ['/**', ...lines.map((line) => ` * ${line}`), ' */'];
}

function fields(record, types, where) {
  const entries = Object.entries(record);
  if (entries.length === 0) return 'Record<string, never>';
  return `{ ${entries
    .map(([name, type]) => {
      const optional = name.endsWith('?');
      return `${key(optional ? name.slice(0, -1) : name)}${optional ? '?' : ''}: ${typeOf(type, types, `${where}.${name}`)}`;
    })
    .join('; ')} }`;
}

/** The text of ui/lib/hostCommands.ts for `description`, formatted as the repository's Prettier settings say. */
export async function hostCommandsSource(description) {
  const { errors, types, commands } = description;
  const out = [
    "// Written by scripts/host-commands.mjs from host/commands.json, the one description of the host's",
    '// commands: change that file, then run `node scripts/host-commands.mjs` (`make test-host` fails while',
    '// this file differs from what it gives).',
    "import { callHost } from './host';",
    '',
    '/** Why a host command failed, as the host names it (`HostError.code`). */',
    `export type HostErrorCode = ${Object.keys(errors).map(quote).join(' | ')};`,
  ];
  for (const [name, type] of Object.entries(types)) {
    out.push('');
    if (Array.isArray(type)) out.push(`export type ${name} = ${type.map(quote).join(' | ')};`);
    else out.push(`export interface ${name} ${fields(type, types, name)}`);
  }
  out.push('', "/** Each command's arguments and result. */", 'export interface HostCommands {');
  for (const [name, command] of Object.entries(commands)) {
    out.push(`${key(name)}: { args: ${fields(command.args, types, name)}; result: ${typeOf(command.result, types, `${name} result`)} };`);
  }
  out.push('}');
  out.push(
    '',
    ...wrap(
      `The typed calls. Each resolves with the command's result or rejects with a HostError: one of the codes named ` +
        `with the command, or one of the bridge's own (${description.bridgeErrors.join(', ')}; unavailable when ` +
        'there is no host).',
      107,
    ).map((line) => `// ${line}`),
  );
  for (const [name, command] of Object.entries(commands)) {
    const result = typeOf(command.result, types, `${name} result`);
    const takesArgs = Object.keys(command.args).length > 0;
    out.push(
      '',
      ...doc(`${command.does} Fails with ${command.errors.join(', ')}.`),
      takesArgs
        ? `export function ${command.call}(args: HostCommands[${quote(name)}]['args']): Promise<${result}> {`
        : `export function ${command.call}(): Promise<${result}> {`,
      `return callHost(${quote(name)}, ${takesArgs ? 'args' : '{}'}) as Promise<${result}>;`,
      '}',
    );
  }
  const config = (await prettier.resolveConfig(TARGET)) ?? {};
  return prettier.format(out.join('\n') + '\n', { ...config, parser: 'typescript' });
}

const isMain = process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url);
if (isMain) {
  const source = await hostCommandsSource(JSON.parse(readFileSync(DESCRIPTION, 'utf8')));
  if (process.argv.includes('--check')) {
    let current = '';
    try {
      current = readFileSync(TARGET, 'utf8');
    } catch {
      // missing: differs
    }
    if (current !== source) {
      console.error('ui/lib/hostCommands.ts is not what host/commands.json describes: run `node scripts/host-commands.mjs`');
      process.exit(1);
    }
    console.log('ui/lib/hostCommands.ts is what host/commands.json describes');
  } else {
    writeFileSync(TARGET, source);
  }
}
