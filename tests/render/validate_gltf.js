// Validates one .gltf or .glb file with the Khronos glTF validator, loading its
// buffer and images from the files beside it. Prints the report and exits
// non-zero when the validator finds any error (or cannot run at all).
// Usage: node validate_gltf.js <validator module dir> <file.gltf|file.glb>
'use strict';
const fs = require('fs');
const path = require('path');

if (process.argv.length !== 4) {
  console.error('usage: node validate_gltf.js <validator dir> <file.gltf|file.glb>');
  process.exit(2);
}
let validator;
try {
  validator = require(path.resolve(process.argv[2]));
} catch (e) {
  console.error('cannot load the glTF validator: ' + e);
  process.exit(3);
}
const file = path.resolve(process.argv[3]);
const bytes = fs.readFileSync(file);
validator.validateBytes(new Uint8Array(bytes), {
  uri: path.basename(file),
  format: file.endsWith(".glb") ? "glb" : "gltf",
  maxIssues: 0,
  writeTimestamp: false,
  externalResourceFunction: (uri) => new Promise((resolve, reject) => {
    fs.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri)), (err, data) => {
      if (err) reject(err.toString()); else resolve(new Uint8Array(data));
    });
  }),
}).then((report) => {
  console.log(JSON.stringify(report.issues, null, 1));
  process.exit(report.issues.numErrors === 0 ? 0 : 1);
}, (err) => {
  console.error('validation failed: ' + err);
  process.exit(4);
});
