// Validates GLB files with the Khronos glTF validator. Prints one line per file with its counts and
// every error; exits 1 when any file has an error or cannot be read, 2 on wrong usage.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

async function check(file) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const report = await validator.validateBytes(bytes, {
    uri: path.basename(file),
    maxIssues: 0,
    // A GLB of ours never points outside itself.
    externalResourceFunction: (uri) => Promise.reject(new Error(`external resource ${uri}`)),
  });
  const issues = report.issues;
  console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ` +
              `${issues.numInfos} infos, ${issues.numHints} hints`);
  for (const message of issues.messages) {
    if (message.severity === 0) {
      console.log(`  error ${message.code} at ${message.pointer || '-'}: ${message.message}`);
    } else if (message.severity <= 2) {
      console.log(`  ${message.severity === 1 ? "warning" : "info"} ${message.code} at ${message.pointer || '-'}: ${message.message}`);
    }
  }
  return issues.numErrors === 0;
}

async function main(files) {
  if (files.length === 0) {
    console.error('usage: node validate.js FILE.glb...');
    return 2;
  }
  let ok = true;
  for (const file of files) {
    try {
      ok = (await check(file)) && ok;
    } catch (error) {
      console.log(`${file}: cannot validate: ${error && error.message ? error.message : error}`);
      ok = false;
    }
  }
  return ok ? 0 : 1;
}

main(process.argv.slice(2)).then((code) => process.exit(code));
