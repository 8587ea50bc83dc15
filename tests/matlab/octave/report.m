% Prints "FAIL <name>: <problem>" for each problem of a case; returns 1 when
% there was one, else 0, for the checks' failure counts.
function count = report(name, problems)
  count = ! isempty(problems);
  for p = 1:numel(problems)
    printf("FAIL %s: %s\n", name, problems{p});
  end
end
