% The m-files shipped beside the module (every *.m in DIR): written in the
% language MATLAB and Octave share, each with MATLAB-style help (H1 line,
% usage, example, see also); vantrix.m holds help only, so that `help
% vantrix` explains the module while the compiled vantrix.mex is what runs.
% vantrix_version prints and returns RELEASE, the project's version.
% Returns the number of failing checks (0 when all pass), for exit().
function failures = mfile_checks(dir, release)
  failures = 0;
  files = glob(fullfile(dir, "*.m"));
  names = cellfun(@(f) regexprep(f, '^.*/|\.m$', ""), files, "UniformOutput", false);
  for required = {"vantrix", "vantrix_exchange", "vantrix_request", "vantrix_version", ...
                  "vantrix_contract"}
    if (! any(strcmp(names, required{1})))
      failures += report(required{1}, {"is not there"});
    end
  end
  for k = 1:numel(files)
    text = fileread(files{k});
    failures += report(names{k}, [octave_only(text), help_problems(names{k}, text)]);
  end

  % The module runs; the help comes from vantrix.m.
  problems = {};
  if (isempty(regexp(which("vantrix"), '\.mex$', "once")))
    problems{end + 1} = ["vantrix resolves to " which("vantrix")];
  end
  banner = "\nVantrix\n=============\nVersion: 1.00.\nDate: 9 November 2012.\n";
  printed = evalc("result = vantrix(4);");
  if (! strcmp(printed, banner) || result != 4)
    problems{end + 1} = ["vantrix(4) printed " printed];
  end
  shown = evalc("help vantrix");
  for part = {"VANTRIX  Post requests", "[R, ROW, ANSWERED] = VANTRIX(2)", "VANTRIX_EXCHANGE"}
    if (isempty(strfind(shown, part{1})))
      problems{end + 1} = ["help vantrix does not show " part{1}];
    end
  end
  failures += report("help vantrix", problems);

  problems = {};
  printed = evalc("vantrix_version");
  if (! strcmp(printed, ["vantrix " release "\n"]))
    problems{end + 1} = ["it printed " printed];
  end
  if (! strcmp(vantrix_version(), release))
    problems{end + 1} = ["it returned " vantrix_version()];
  end
  if (! isempty(evalc("v = vantrix_version();")))
    problems{end + 1} = "it printed while returning the release";
  end
  failures += report("vantrix_version", problems);

  if (failures == 0)
    printf("m-file checks passed\n");
  end
end

% Octave's own syntax that MATLAB rejects, outside strings and comments.
function problems = octave_only(text)
  problems = {};
  forbidden = {
    '"',                                    "a double-quoted string";
    '#',                                    "a # comment";
    '!',                                    "! for not";
    '(\+\+|--|\+=|-=|\*=|/=|\^=)',          "an increment or compound assignment";
    '\*\*',                                 "** for power";
    '\<(endfunction|endif|endwhile|endfor|endswitch|end_try_catch|end_unwind_protect|unwind_protect|until)\>', ...
                                            "an Octave end keyword";
    '(^|[^\w.])(printf|puts|fputs|fdisp|rows|columns|time|stderr|stdout|print_usage|ifelse|merge)\>', ...
                                            "an Octave-only function";
    '^\s*function\>[^%]*\([^)]*=',          "a default argument";
  };
  lines = strsplit(text, "\n");
  for n = 1:numel(lines)
    code = code_part(lines{n});
    for f = 1:rows(forbidden)
      if (! isempty(regexp(code, forbidden{f, 1}, "once")))
        problems{end + 1} = sprintf("line %d has %s: %s", n, forbidden{f, 2}, strtrim(lines{n}));
      end
    end
  end
end

% The line with its single-quoted strings blanked and its comment removed.
% A quote after a name, a closing bracket, a dot or another quote is a
% transpose; anywhere else it opens a string.
function code = code_part(line)
  code = "";
  k = 1;
  while (k <= numel(line))
    c = line(k);
    if (c == "'" && ! (k > 1 && any(line(k - 1) == ["])}.'" 'A':'Z' 'a':'z' '0':'9' '_'])))
      closing = k + 1;
      while (closing <= numel(line))
        if (line(closing) == "'" && closing < numel(line) && line(closing + 1) == "'")
          closing += 2;
        elseif (line(closing) == "'")
          break;
        else
          closing += 1;
        end
      end
      code = [code "'S'"];
      k = closing + 1;
    elseif (c == "%" || (k + 2 <= numel(line) && strcmp(line(k:k + 2), "...")))
      break;
    else
      code(end + 1) = c;
      k += 1;
    end
  end
end

% H1 line "%NAME  summary", a usage line, an example and a see-also line;
% a function file starts with its function line, vantrix.m has no code.
function problems = help_problems(name, text)
  problems = {};
  lines = strsplit(text, "\n");
  upper_name = upper(name);
  first = 1;
  if (strcmp(name, "vantrix"))
    code = lines(! cellfun(@(l) isempty(strtrim(l)) || strtrim(l)(1) == "%", lines));
    if (! isempty(code))
      problems{end + 1} = ["vantrix.m holds code: " code{1}];
    end
  else
    if (isempty(regexp(lines{1}, ['^function .*\<' name '\('], "once")))
      problems{end + 1} = ["the first line is not the function line: " lines{1}];
    end
    first = 2;
  end
  if (first > numel(lines) || isempty(regexp(lines{first}, ['^%' upper_name '  \S'], "once")))
    problems{end + 1} = "no H1 line";
  end
  help_text = get_help_text(name);
  for part = {[upper_name "("], "Example", "See also"}
    if (isempty(strfind(help_text, part{1})))
      problems{end + 1} = ["the help has no " part{1}];
    end
  end
end
