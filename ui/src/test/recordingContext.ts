// A 2-D canvas context that writes down what is drawn: each call with its arguments, and each
// stroke or fill with the style and width in force.
export class RecordingContext {
  calls: string[] = [];
  globalAlpha = 1;
  lineCap = 'butt';
  lineJoin = 'miter';
  lineWidth = 1;
  strokeStyle = '#000000';
  fillStyle = '#000000';

  private note(name: string, args: unknown[]) {
    this.calls.push(`${name}(${args.map((arg) => (typeof arg === 'number' ? +arg.toFixed(3) : String(arg))).join(',')})`);
  }
  clearRect(...args: number[]) {
    this.note('clearRect', args);
  }
  save() {
    this.note('save', []);
  }
  restore() {
    this.note('restore', []);
  }
  translate(...args: number[]) {
    this.note('translate', args);
  }
  scale(...args: number[]) {
    this.note('scale', args);
  }
  beginPath() {
    this.note('beginPath', []);
  }
  moveTo(...args: number[]) {
    this.note('moveTo', args);
  }
  lineTo(...args: number[]) {
    this.note('lineTo', args);
  }
  arc(...args: number[]) {
    this.note('arc', args);
  }
  stroke(path?: unknown) {
    this.calls.push(`stroke(${path ? 'path ' : ''}${this.strokeStyle} ${this.lineWidth})`);
  }
  fill() {
    this.calls.push(`fill(${this.fillStyle})`);
  }
  // the drawing calls only, as the tests compare them
  drawing() {
    return this.calls.filter((call) => !/^(save|restore|clearRect|translate|scale)\(/.test(call));
  }
}
