// Holds the page's calls of the core against the core's command table, with the TypeScript
// checker of the page's own build: every command a page source sends reaches a row of that name,
// with the row's argument keys, and the types the page gives to the arguments, to the replies
// (invokeCommand<T>) and to the payloads of the events it listens to (useCoreEvent<T> and the
// like) have the JSON forms the core's declarations give (json::Codec<T>::shape).
//
// Every command goes through the bridge's `invoke`. Its calls are followed back through the
// functions that pass a command name or the arguments on (invokeCommand, a page's own `run`
// helper, a hook's runner) to the calls that give them, wherever they are. A name the checker
// knows only as `string`, arguments it knows only as a map, a helper that is handed on as a value
// rather than called: each is reported as a call that cannot be followed, never skipped.
import { relative, resolve } from 'node:path';
import { SyntaxKind, type Node, type SourceFile } from 'typescript/unstable/ast';
import { API, SymbolFlags, TypeFlags, type Checker, type Program, type Symbol, type Type } from 'typescript/unstable/sync';

// ---- the core's side, as tests/app/describe_commands prints it ----------------------------------

export type Shape =
  | { type: 'boolean' | 'string' | 'any' | 'null' }
  | { type: 'number'; name: string }
  | { type: 'optional' | 'array' | 'map'; of: Shape }
  | { type: 'tuple'; of: Shape; length: number }
  | { type: 'enum'; variants: string[] }
  | { type: 'record'; name: string; strict: boolean; fields: Field[] };

export interface Field {
  key: string;
  absent: 'required' | 'default' | 'null' | 'omitted';
  shape: Shape;
}

export interface Argument {
  key: string;
  required: boolean;
  shape: Shape;
}

export interface Row {
  name: string;
  // null: the row reads its request itself
  arguments: Argument[] | null;
  reply: Shape | null;
}

export interface Table {
  commands: Row[];
  events: Record<string, Shape>;
}

// ---- what the page sends -----------------------------------------------------------------------

// One command call as followed back to the call that names it.
export interface Call {
  command: string;
  // file:line of the call that gives the name, then of the calls it went through to the bridge
  at: string[];
}

export interface Report {
  calls: Call[];
  problems: string[];
  // the page's named types held against a record of the core: "file#Type" → the record's names
  mirrors: Map<string, Set<string>>;
}

export interface Options {
  // the tsconfig.json whose program holds the sources
  project: string;
  // the sources whose calls count (others, such as tests, are not followed into)
  counts: (file: string) => boolean;
  // the folder the report's file names are relative to
  root: string;
  // the functions that subscribe to an event by its name, with the payload type as their first
  // type argument, by the file that declares them
  eventSubscribers: { file: string; names: string[] }[];
  // the page's own types that no call or subscription names, each with the reply, argument
  // ("command.key") or event payload it holds
  links?: Link[];
}

export interface Link {
  // "file#Name": an interface or type alias declared at the top of a file, the file relative to
  // the root
  type: string;
  reply?: string;
  argument?: string;
  event?: string;
}

// Framework commands (plugin:…) go to the framework's own handlers, not to the table.
const frameworkCommand = /^plugin:/;

interface Resolved {
  names: string[] | { unresolved: string };
  args: Alternatives | { unresolved: string };
  reply?: Node;  // the type argument of invokeCommand<T> on the way, if any
  at: string[];
}

// The argument objects a call may send: one entry per alternative (a union of object types).
type Alternatives = Map<string, { optional: boolean; type: Type }>[];

export function checkPage(table: Table, options: Options): Report {
  const api = new API({ cwd: options.root });
  try {
    const snapshot = api.updateSnapshot({ openProject: options.project });
    const project = snapshot.getProject(options.project) ?? snapshot.getProjects()[0];
    return new PageCheck(table, options, project.program, project.checker).run();
  } finally {
    api.close();
  }
}

class PageCheck {
  private readonly rows: Map<string, Row>;
  private readonly problems: string[] = [];
  private readonly calls: Call[] = [];
  private readonly mirrors = new Map<string, Set<string>>();

  constructor(
    private readonly table: Table,
    private readonly options: Options,
    private readonly program: Program,
    private readonly checker: Checker,
  ) {
    this.rows = new Map(table.commands.map((row) => [row.name, row]));
  }

  run(): Report {
    const files = this.program
      .getSourceFileNames()
      .filter((file) => this.options.counts(file))
      .map((file) => this.program.getSourceFile(file))
      .filter((file): file is SourceFile => file !== undefined);
    for (const file of files) this.followBridgeCalls(file);
    for (const file of files) this.checkEvents(file);
    for (const link of this.options.links ?? []) this.checkLink(link);
    return { calls: this.calls, problems: this.problems, mirrors: this.mirrors };
  }

  // ---- commands --------------------------------------------------------------------------------

  // The bridge's invoke(cmd, args), wherever a counted source calls it.
  private followBridgeCalls(file: SourceFile): void {
    visit(file, (node) => {
      if (node.kind !== SyntaxKind.CallExpression) return;
      const callee = (node as CallNode).expression;
      if (callee.kind !== SyntaxKind.PropertyAccessExpression) return;
      const member = (callee as unknown as { name: Node }).name;
      if (text(member) !== 'invoke') return;
      const symbol = this.checker.getSymbolAtLocation(member);
      const declaration = symbol?.declarations[0]?.resolve();
      if (!declaration || !declaration.parent || text(nameOf(declaration.parent)) !== 'CoreBridge') return;
      const call = node as CallNode;
      for (const resolved of this.resolve(call.arguments[0], call.arguments[1], [this.where(call)], undefined, 0)) {
        this.check(resolved);
      }
    });
  }

  // The names and argument keys a call sends: read off the types of its expressions, or, where
  // they are a function's parameters, off each call of that function.
  private resolve(name: Node | undefined, args: Node | undefined, at: string[], reply: Node | undefined, depth: number): Resolved[] {
    const nameParameter = this.parameterOf(name);
    const argsParameter = this.parameterOf(args);
    if (!nameParameter && !argsParameter) {
      return [{ names: this.namesOf(name), args: this.argumentsOf(args), reply, at }];
    }
    const fn = (nameParameter ?? argsParameter)!.parent!;
    if ((nameParameter && nameParameter.parent !== fn) || (argsParameter && argsParameter.parent !== fn)) {
      return [unresolved(at, 'the command name and its arguments come from different functions')];
    }
    if (depth > 8) return [unresolved(at, 'the calls that give the command name go deeper than 8 functions')];
    const parameters = (fn as unknown as { parameters: Node[] }).parameters;
    const place = (parameter: Node | undefined) => (parameter ? parameters.indexOf(parameter) : -1);
    const sites = this.callsOf(fn);
    if ('unresolved' in sites) return [unresolved(at, sites.unresolved)];
    if (sites.length === 0) {
      return [unresolved(at, `no call of ${this.nameOfFunction(fn)} in the page gives the command name or the arguments it passes on`)];
    }
    const out: Resolved[] = [];
    const givesReply = this.isInvokeCommand(fn);
    for (const site of sites) {
      if (site.arguments.some((each) => each.kind === SyntaxKind.SpreadElement)) {
        out.push(unresolved([this.where(site), ...at], 'the call spreads its arguments'));
        continue;
      }
      const given = (parameter: Node | undefined, own: Node | undefined): Node | undefined => {
        if (!parameter) return own;
        return site.arguments[place(parameter)] ?? (parameter as unknown as { initializer?: Node }).initializer;
      };
      const siteReply = givesReply ? site.typeArguments?.[0] : reply;
      out.push(...this.resolve(given(nameParameter, name), given(argsParameter, args), [this.where(site), ...at], siteReply, depth + 1));
    }
    return out;
  }

  // The parameter declaration an expression names, if it is a plain parameter name.
  private parameterOf(node: Node | undefined): Node | undefined {
    if (!node || node.kind !== SyntaxKind.Identifier) return undefined;
    const symbol = this.checker.getSymbolAtLocation(node);
    const declaration = symbol?.valueDeclaration?.resolve();
    return declaration?.kind === SyntaxKind.Parameter ? declaration : undefined;
  }

  private isInvokeCommand(fn: Node): boolean {
    return (
      fn.kind === SyntaxKind.FunctionDeclaration && text(nameOf(fn)) === 'invokeCommand' && fn.getSourceFile().fileName.endsWith('/shell/bridge.ts')
    );
  }

  private nameOfFunction(fn: Node): string {
    const declared = fn.kind === SyntaxKind.FunctionDeclaration ? nameOf(fn) : fn.parent && nameOf(fn.parent);
    return text(declared) ?? `the function at ${this.where(fn)}`;
  }

  // Every call of a function in the counted sources, followed from where its value is kept: a
  // name (a declaration, a variable, useCallback's result), a hook's result or a member of the
  // object a hook returns. A use that is none of these cannot be followed.
  private callsOf(fn: Node, depth = 0): Calls {
    if (fn.kind === SyntaxKind.FunctionDeclaration) {
      const name = nameOf(fn);
      return name ? this.callsThroughName(name, depth) : { unresolved: `a function without a name at ${this.where(fn)}` };
    }
    return this.callsOfValue(fn, depth);
  }

  // The calls of the function an expression gives, by where its value goes.
  private callsOfValue(value: Node, depth: number): Calls {
    const parent = value.parent;
    if (depth > 8) return { unresolved: `the function at ${this.where(value)} is handed on through more than 8 places` };
    if (parent) {
      switch (parent.kind) {
        case SyntaxKind.ParenthesizedExpression:
        case SyntaxKind.AsExpression:
          return this.callsOfValue(parent, depth);
        case SyntaxKind.VariableDeclaration: {
          const name = nameOf(parent);
          if (name?.kind === SyntaxKind.Identifier) return this.callsThroughName(name, depth);
          break;
        }
        case SyntaxKind.CallExpression:
          if (text((parent as CallNode).expression) === 'useCallback' && (parent as CallNode).arguments[0] === value) {
            return this.callsOfValue(parent, depth + 1);
          }
          break;
        case SyntaxKind.ReturnStatement: {
          const fn = enclosingFunction(parent);
          if (fn) return this.callsOfResult(fn, depth);
          break;
        }
        case SyntaxKind.ArrowFunction:
          if ((parent as unknown as { body: Node }).body === value) return this.callsOfResult(parent, depth);
          break;
        case SyntaxKind.PropertyAssignment: {
          const member = memberName(parent);
          if (member !== undefined && parent.parent) return this.callsOfMember(parent.parent, member, depth + 1);
          break;
        }
      }
    }
    return { unresolved: `the function at ${this.where(value)} is not kept under a name, so the commands it sends cannot be followed` };
  }

  // The calls made through a name that holds the function.
  private callsThroughName(declared: Node, depth: number): Calls {
    if (depth > 8) return { unresolved: `${text(declared)} is handed on through more than 8 places` };
    const calls: CallNode[] = [];
    for (const reference of this.referencesOf(declared)) {
      {
        const parent = reference.parent;
        if (parent.kind === SyntaxKind.ImportSpecifier || parent.kind === SyntaxKind.ExportSpecifier) continue;
        let more: Calls;
        if (parent.kind === SyntaxKind.CallExpression && (parent as CallNode).expression === reference) {
          more = [parent as CallNode];
        } else if (parent.kind === SyntaxKind.ShorthandPropertyAssignment && parent.parent) {
          more = this.callsOfMember(parent.parent, text(reference)!, depth + 1);
        } else if (
          parent.kind === SyntaxKind.PropertyAssignment &&
          (parent as unknown as { initializer: Node }).initializer === reference &&
          parent.parent
        ) {
          more = this.callsOfMember(parent.parent, memberName(parent) ?? '', depth + 1);
        } else {
          const why = `${text(declared)} is used other than by a call at ${this.where(reference)}, so the commands it sends cannot be followed`;
          more = { unresolved: why };
        }
        if ('unresolved' in more) return more;
        calls.push(...more);
      }
    }
    return calls;
  }

  // The uses of a declared name in the counted sources, the declaration itself left out: only
  // those of its own symbol (a name taken apart from an object is also found as that object's
  // member, through which it is already followed).
  private referencesOf(declared: Node): Node[] {
    const own = this.original(this.checker.getSymbolAtLocation(declared));
    const out: Node[] = [];
    for (const entry of this.checker.getReferencedSymbolsForNode(declared, declared.pos)) {
      for (const handle of entry.references) {
        const reference = handle.resolve();
        if (!reference || !reference.parent || !this.options.counts(reference.getSourceFile().fileName)) continue;
        if (reference.pos === declared.pos && reference.getSourceFile() === declared.getSourceFile()) continue;
        const symbol = this.original(
          reference.parent.kind === SyntaxKind.ShorthandPropertyAssignment
            ? this.checker.getShorthandAssignmentValueSymbol(reference.parent)
            : this.checker.getSymbolAtLocation(reference),
        );
        if (own && symbol && symbol.id !== own.id) continue;
        out.push(reference);
      }
    }
    return out;
  }

  private original(symbol: Symbol | undefined): Symbol | undefined {
    return symbol && symbol.flags & SymbolFlags.Alias ? this.checker.getAliasedSymbol(symbol) : symbol;
  }

  // The calls of what a function returns: each call of the function gives it.
  private callsOfResult(fn: Node, depth: number): Calls {
    const calls = this.callsOf(fn, depth + 1);
    if ('unresolved' in calls) return calls;
    const out: CallNode[] = [];
    for (const call of calls) {
      const more = this.callsOfValue(call, depth + 1);
      if ('unresolved' in more) return more;
      out.push(...more);
    }
    return out;
  }

  // The calls of a member of an object literal, by where the object goes: a hook's result,
  // taken apart (const { run } = useIt()) or kept whole (const it = useIt(); it.run(…)).
  private callsOfMember(object: Node, member: string, depth: number): Calls {
    let parent = object.parent;
    while (parent?.kind === SyntaxKind.ParenthesizedExpression) parent = parent.parent;
    let fn: Node | undefined;
    if (parent?.kind === SyntaxKind.ReturnStatement) fn = enclosingFunction(parent);
    else if (parent?.kind === SyntaxKind.ArrowFunction) fn = parent;
    if (!fn) return { unresolved: `the object at ${this.where(object)} that holds ${member} is not a function's result` };
    const calls = this.callsOf(fn, depth + 1);
    if ('unresolved' in calls) return calls;
    const out: CallNode[] = [];
    for (const call of calls) {
      const holder = call.parent;
      const name = holder?.kind === SyntaxKind.VariableDeclaration ? nameOf(holder) : undefined;
      let more: Calls;
      if (name?.kind === SyntaxKind.ObjectBindingPattern) {
        const element = (name as unknown as { elements: readonly Node[] }).elements.find(
          (each) => text((each as unknown as { propertyName?: Node }).propertyName ?? nameOf(each)) === member,
        );
        const bound = element && nameOf(element);
        more = bound ? this.callsThroughName(bound, depth + 1) : [];
      } else if (name?.kind === SyntaxKind.Identifier) {
        more = this.callsOfMemberThroughName(name, member);
      } else {
        more = { unresolved: `the result of the call at ${this.where(call)}, which holds ${member}, is not kept under a name` };
      }
      if ('unresolved' in more) return more;
      out.push(...more);
    }
    return out;
  }

  private callsOfMemberThroughName(declared: Node, member: string): Calls {
    const calls: CallNode[] = [];
    for (const reference of this.referencesOf(declared)) {
      {
        const access = reference.parent!;
        if (access.kind !== SyntaxKind.PropertyAccessExpression || (access as unknown as { expression: Node }).expression !== reference) {
          return { unresolved: `${text(declared)}, which holds ${member}, is handed on whole at ${this.where(reference)}` };
        }
        if (text(nameOf(access)) !== member) continue;
        if (access.parent?.kind === SyntaxKind.CallExpression && (access.parent as CallNode).expression === access) calls.push(access.parent as CallNode);
        else return { unresolved: `${text(declared)}.${member} is used other than by a call at ${this.where(access)}` };
      }
    }
    return calls;
  }

  private namesOf(node: Node | undefined): string[] | { unresolved: string } {
    if (!node) return { unresolved: 'no command name' };
    const type = this.checker.getTypeAtLocation(node);
    const parts = type ? constituents(type) : [];
    if (parts.length === 0 || !parts.every((part) => part.isStringLiteralType())) {
      return { unresolved: `the command name is ${type ? this.checker.typeToString(type) : 'of no type'}, not one or more known names` };
    }
    return parts.map((part) => (part as unknown as { value: string }).value);
  }

  private argumentsOf(node: Node | undefined): Alternatives | { unresolved: string } {
    if (!node) return [new Map()];
    const literal = this.literalArguments(node);
    if (literal) return [literal];
    const type = this.checker.getTypeAtLocation(node);
    if (!type) return { unresolved: 'the arguments have no type' };
    const alternatives: Alternatives = [];
    for (const part of constituents(type)) {
      if (part.flags & TypeFlags.Undefined) {
        alternatives.push(new Map());
        continue;
      }
      if (!isObjectLike(part) || this.checker.getIndexInfosOfType(part).length > 0) {
        return { unresolved: `the arguments are ${this.checker.typeToString(type)}, not an object of known keys` };
      }
      alternatives.push(this.propertiesOf(part));
    }
    return alternatives;
  }

  // An object literal of plain members, each value by its own expression's type: the literal's
  // type would widen a member such as `kind: on ? 'a' : 'b'` to string.
  private literalArguments(node: Node): Map<string, { optional: boolean; type: Type }> | undefined {
    if (node.kind !== SyntaxKind.ObjectLiteralExpression) return undefined;
    const out = new Map<string, { optional: boolean; type: Type }>();
    for (const member of (node as unknown as { properties: readonly Node[] }).properties) {
      const key = nameOf(member);
      const name = key && (key.kind === SyntaxKind.Identifier || key.kind === SyntaxKind.StringLiteral) ? (key as unknown as { text: string }).text : undefined;
      const value = member.kind === SyntaxKind.PropertyAssignment ? (member as unknown as { initializer: Node }).initializer : member.kind === SyntaxKind.ShorthandPropertyAssignment ? key : undefined;
      const type = value && this.checker.getTypeAtLocation(value);
      if (name === undefined || !type) return undefined;
      out.set(name, { optional: false, type });
    }
    return out;
  }

  private propertiesOf(type: Type): Map<string, { optional: boolean; type: Type }> {
    const out = new Map<string, { optional: boolean; type: Type }>();
    for (const property of this.checker.getPropertiesOfType(type)) {
      out.set(property.name, { optional: (property.flags & SymbolFlags.Optional) !== 0, type: this.typeOf(property) });
    }
    return out;
  }

  private typeOf(symbol: Symbol): Type {
    return this.checker.getTypeOfSymbol(symbol) ?? this.checker.getUnknownType();
  }

  private check(resolved: Resolved): void {
    const at = resolved.at[0];
    const through = resolved.at.length > 1 ? ` (through ${resolved.at.slice(1).join(', ')})` : '';
    if ('unresolved' in resolved.names) {
      this.problems.push(`${at}: a command call that cannot be followed: ${resolved.names.unresolved}${through}`);
      return;
    }
    for (const command of resolved.names) {
      if (frameworkCommand.test(command)) continue;
      this.calls.push({ command, at: resolved.at });
      const problem = (text: string) => this.problems.push(`${at}: ${command}: ${text}${through}`);
      const row = this.rows.get(command);
      if (!row) {
        problem('no row of the command table has this name');
        continue;
      }
      if ('unresolved' in resolved.args) {
        problem(`arguments that cannot be followed: ${resolved.args.unresolved}`);
        continue;
      }
      if (row.arguments) {
        const keys = row.arguments.map((argument) => argument.key);
        for (const sent of resolved.args) {
          for (const [key, value] of sent) {
            const argument = row.arguments.find((each) => each.key === key);
            if (!argument) {
              problem(`key \`${key}\` is not among the row's keys (${keys.length ? keys.join(', ') : 'none'})`);
              continue;
            }
            if (value.optional && argument.required) problem(`key \`${key}\` may be left out, but the row requires it`);
            this.compare(value.type, argument.shape, 'sent', `${command} argument \`${key}\``, value.optional, problem);
          }
          for (const argument of row.arguments) {
            if (argument.required && !sent.has(argument.key)) problem(`the row's required key \`${argument.key}\` is missing`);
          }
        }
      }
      if (resolved.reply && row.reply) {
        const type = this.checker.getTypeFromTypeNode(resolved.reply as never);
        if (type) this.compare(type, row.reply, 'received', `${command} reply`, false, problem);
      }
    }
  }

  // ---- events ----------------------------------------------------------------------------------

  private checkEvents(file: SourceFile): void {
    const subscribers = this.options.eventSubscribers;
    visit(file, (node) => {
      if (node.kind !== SyntaxKind.CallExpression) return;
      const call = node as CallNode;
      if (call.expression.kind !== SyntaxKind.Identifier) return;
      const name = text(call.expression);
      if (name === undefined || !subscribers.some((each) => each.names.includes(name))) return;
      const symbol = this.checker.getSymbolAtLocation(call.expression);
      const target = symbol && symbol.flags & SymbolFlags.Alias ? this.checker.getAliasedSymbol(symbol) : symbol;
      const declaration = target?.declarations[0]?.resolve();
      const declaredIn = declaration?.getSourceFile().fileName ?? '';
      if (!subscribers.some((each) => declaredIn.endsWith(each.file) && each.names.includes(name))) return;
      // the subscribers pass their own name and type parameter on among themselves
      if (subscribers.some((each) => file.fileName.endsWith(each.file))) return;
      const event = this.namesOf(call.arguments[0]);
      const at = this.where(call);
      if ('unresolved' in event) {
        this.problems.push(`${at}: an event subscription that cannot be followed: ${event.unresolved.replace('command name', 'event name')}`);
        return;
      }
      const payload = call.typeArguments?.[0];
      if (!payload) return;
      for (const each of event) {
        const shape = this.table.events[each];
        if (!shape) continue;
        const type = this.checker.getTypeFromTypeNode(payload as never);
        if (type) this.compare(type, shape, 'received', `"${each}" payload`, false, (text) => this.problems.push(`${at}: "${each}": ${text}`));
      }
    });
  }

  // ---- named types ------------------------------------------------------------------------------

  private checkLink(link: Link): void {
    const problem = (text: string) => this.problems.push(`${link.type}: ${text}`);
    const [file, name] = link.type.split('#');
    const source = this.program.getSourceFile(resolve(this.options.root, file));
    const declaration = source?.statements.find(
      (statement) =>
        (statement.kind === SyntaxKind.InterfaceDeclaration || statement.kind === SyntaxKind.TypeAliasDeclaration) && text(nameOf(statement)) === name,
    );
    const type = declaration && this.checker.getTypeAtLocation(nameOf(declaration)!);
    if (!type) {
      problem('no such type');
      return;
    }
    if (link.reply !== undefined) {
      const row = this.rows.get(link.reply);
      if (!row?.reply) problem(`no row ${link.reply} with a reply`);
      else this.compare(type, row.reply, 'received', `${link.reply} reply`, false, problem);
    }
    if (link.argument !== undefined) {
      const [command, key] = link.argument.split('.');
      const argument = this.rows.get(command)?.arguments?.find((each) => each.key === key);
      if (!argument) problem(`no argument ${link.argument} in the table`);
      else this.compare(type, argument.shape, 'sent', `${command} argument \`${key}\``, false, problem);
    }
    if (link.event !== undefined) {
      const shape = this.table.events[link.event];
      if (!shape) problem(`no event "${link.event}" among the core's`);
      else this.compare(type, shape, 'received', `"${link.event}" payload`, false, problem);
    }
  }

  // ---- types against shapes --------------------------------------------------------------------

  // `sent`: the page's value goes to the core, whose reader must take every value of the type.
  // `received`: the core's value comes to the page, whose type must hold every value the core
  // writes; a type the page leaves open (unknown, any) is not looked into.
  private compare(type: Type, shape: Shape, direction: 'sent' | 'received', path: string, mayBeMissing: boolean, problem: (text: string) => void, depth = 0): void {
    if (depth > 12 || type.flags & (TypeFlags.Any | TypeFlags.Unknown | TypeFlags.TypeParameter)) return;
    const parts = constituents(type);
    const empty = parts.filter((part) => part.flags & (TypeFlags.Null | TypeFlags.Undefined | TypeFlags.Void));
    const rest = parts.filter((part) => !empty.includes(part));
    const shown = () => this.checker.typeToString(type);
    if (shape.type === 'any') return;
    if (shape.type === 'null') {
      if (direction === 'received' && rest.length > 0) problem(`${path}: the core answers null, the page expects ${shown()}`);
      return;
    }
    if (shape.type === 'optional') {
      if (direction === 'received' && !empty.some((part) => part.flags & TypeFlags.Null)) {
        problem(`${path}: the core may write null, the page's type ${shown()} does not allow it`);
      }
      if (rest.length > 0) this.compareParts(rest, shape.of, direction, path, problem, depth);
      return;
    }
    if (direction === 'sent') {
      const leftOut = empty.filter((part) => !(mayBeMissing && part.flags & TypeFlags.Undefined));
      if (leftOut.length > 0) problem(`${path}: the page may send ${leftOut.map((part) => this.checker.typeToString(part)).join(' or ')}, the core reads ${describe(shape)}`);
    }
    this.compareParts(rest, shape, direction, path, problem, depth);
  }

  private compareParts(parts: Type[], shape: Shape, direction: 'sent' | 'received', path: string, problem: (text: string) => void, depth: number): void {
    if (parts.some((part) => part.flags & (TypeFlags.Any | TypeFlags.Unknown | TypeFlags.TypeParameter))) return;
    const wrong = (part: Type) => problem(`${path}: the page's type ${this.checker.typeToString(part)} where the core has ${describe(shape)}`);
    switch (shape.type) {
      case 'boolean':
        for (const part of parts) if (!(part.flags & (TypeFlags.Boolean | TypeFlags.BooleanLiteral))) wrong(part);
        return;
      case 'number':
        for (const part of parts) if (!(part.flags & (TypeFlags.Number | TypeFlags.NumberLiteral | TypeFlags.Enum))) wrong(part);
        return;
      case 'string':
        for (const part of parts) if (!(part.flags & stringLike)) wrong(part);
        return;
      case 'enum': {
        const literals: string[] = [];
        for (const part of parts) {
          if (!(part.flags & stringLike)) wrong(part);
          else if (part.isStringLiteralType()) literals.push((part as unknown as { value: string }).value);
        }
        for (const literal of literals) {
          if (!shape.variants.includes(literal)) problem(`${path}: "${literal}" is not one of the core's variants (${shape.variants.join(', ')})`);
        }
        if (direction === 'received' && literals.length === parts.length) {
          for (const variant of shape.variants) {
            if (!literals.includes(variant)) problem(`${path}: the core may write "${variant}", the page's type leaves it out`);
          }
        }
        return;
      }
      case 'array':
      case 'tuple':
        for (const part of parts) {
          if (this.checker.isTupleType(part)) {
            const elements = this.checker.getTypeArguments(part as never);
            if (shape.type === 'tuple' && elements.length !== shape.length) {
              problem(`${path}: the page's tuple has ${elements.length} elements, the core's ${shape.length}`);
            }
            elements.forEach((element, index) => this.compare(element, shape.of, direction, `${path}[${index}]`, false, problem, depth + 1));
          } else if (this.checker.isArrayType(part)) {
            const [element] = this.checker.getTypeArguments(part as never);
            if (element) this.compare(element, shape.of, direction, `${path}[]`, false, problem, depth + 1);
          } else {
            wrong(part);
          }
        }
        return;
      case 'map':
        for (const part of parts) {
          if (!isObjectLike(part) || this.checker.isArrayType(part) || this.checker.isTupleType(part)) {
            wrong(part);
            continue;
          }
          for (const info of this.checker.getIndexInfosOfType(part)) {
            this.compare(info.valueType, shape.of, direction, `${path}[key]`, false, problem, depth + 1);
          }
          for (const [key, value] of this.propertiesOf(part)) this.compare(value.type, shape.of, direction, `${path}.${key}`, value.optional, problem, depth + 1);
        }
        return;
      case 'record':
        for (const part of parts) {
          if (!isObjectLike(part) || this.checker.isArrayType(part) || this.checker.isTupleType(part)) {
            wrong(part);
            continue;
          }
          if (this.checker.getIndexInfosOfType(part).length > 0) continue;  // a map the page keeps open
          this.noteMirror(part, shape.name);
          const properties = this.propertiesOf(part);
          for (const [key, value] of properties) {
            const field = shape.fields.find((each) => each.key === key);
            if (!field) {
              problem(
                direction === 'sent'
                  ? `${path}: \`${key}\` is not a field of the core's ${shape.name}${shape.strict ? ', which refuses unknown fields' : ', which drops it'}`
                  : `${path}: \`${key}\` is not a field of the core's ${shape.name}, which never writes it`,
              );
              continue;
            }
            if (direction === 'sent' && value.optional && field.absent === 'required') {
              problem(`${path}: \`${key}\` may be left out, but the core's ${shape.name} requires it`);
            }
            if (direction === 'received' && field.absent === 'omitted' && !value.optional && !admitsUndefined(value.type)) {
              problem(`${path}: the core leaves \`${key}\` out while it is empty, the page's type requires it`);
            }
            this.compare(value.type, field.shape, direction, `${path}.${key}`, value.optional, problem, depth + 1);
          }
          // A type the page reads a reply through may leave out what it does not read.
          for (const field of shape.fields) {
            if (direction === 'sent' && field.absent === 'required' && !properties.has(field.key)) {
              problem(`${path}: the core's ${shape.name} requires \`${field.key}\`, the page's type ${this.checker.typeToString(part)} lacks it`);
            }
          }
        }
        return;
    }
  }

  private noteMirror(type: Type, record: string): void {
    const symbol = type.getAliasSymbol() ?? type.getSymbol();
    const declaration = symbol?.declarations[0]?.resolve();
    if (!symbol || !declaration || symbol.name.startsWith('__')) return;
    const file = declaration.getSourceFile().fileName;
    if (!this.options.counts(file)) return;
    const name = `${relative(this.options.root, file)}#${symbol.name}`;
    if (!this.mirrors.has(name)) this.mirrors.set(name, new Set());
    this.mirrors.get(name)!.add(record);
  }

  // ---- places ----------------------------------------------------------------------------------

  private where(node: Node): string {
    const file = node.getSourceFile();
    const start = node.getStart(file);
    const line = file.text.slice(0, start).split('\n').length;
    return `${relative(this.options.root, file.fileName)}:${line}`;
  }
}

type Calls = CallNode[] | { unresolved: string };

interface CallNode extends Node {
  readonly expression: Node;
  readonly arguments: readonly Node[];
  readonly typeArguments?: readonly Node[];
}

const stringLike = TypeFlags.String | TypeFlags.StringLiteral | TypeFlags.TemplateLiteral | TypeFlags.StringMapping;

function unresolved(at: string[], why: string): Resolved {
  return { names: { unresolved: why }, args: [], at };
}

function constituents(type: Type): Type[] {
  return type.isUnionType() ? [...type.getTypes()] : [type];
}

function isObjectLike(type: Type): boolean {
  return (type.flags & (TypeFlags.Object | TypeFlags.Intersection)) !== 0;
}

function admitsUndefined(type: Type): boolean {
  return constituents(type).some((part) => part.flags & (TypeFlags.Undefined | TypeFlags.Any | TypeFlags.Unknown));
}

function describe(shape: Shape): string {
  switch (shape.type) {
    case 'number': return `a number (${shape.name})`;
    case 'optional': return `${describe(shape.of)} or null`;
    case 'array': return `a list of ${describe(shape.of)}`;
    case 'tuple': return `a list of ${shape.length} × ${describe(shape.of)}`;
    case 'map': return `a map of ${describe(shape.of)}`;
    case 'enum': return `one of ${shape.variants.map((variant) => `"${variant}"`).join(', ')}`;
    case 'record': return `the record ${shape.name}`;
    default: return `a ${shape.type}`;
  }
}

function visit(node: Node, each: (node: Node) => void): void {
  each(node);
  node.forEachChild((child) => {
    visit(child, each);
    return undefined;
  });
}

function enclosingFunction(node: Node): Node | undefined {
  for (let at = node.parent; at; at = at.parent) {
    if (at.kind === SyntaxKind.FunctionDeclaration || at.kind === SyntaxKind.FunctionExpression || at.kind === SyntaxKind.ArrowFunction) return at;
  }
  return undefined;
}

function memberName(assignment: Node): string | undefined {
  const name = nameOf(assignment);
  return name && (name.kind === SyntaxKind.Identifier || name.kind === SyntaxKind.StringLiteral) ? (name as unknown as { text: string }).text : undefined;
}

function nameOf(node: Node): Node | undefined {
  return (node as unknown as { name?: Node }).name;
}

function text(node: Node | undefined): string | undefined {
  return node && node.kind === SyntaxKind.Identifier ? (node as unknown as { text: string }).text : undefined;
}
