% A long Octave session with the extension against the real server, run
% and stepped by octave_session_test.cpp, which ends and starts the server
% between the steps. Needs `steps` (see await_step). Prints one line per
% call (vantrix_call, receive_until), what it holds now (print_held) and
% the steps.

% A hundred thousand calls, then the module unloaded and loaded again.
vantrix_call(1, [17 1 65 83]);
receive_until(66);
print_held();
wrong = 0;
for k = 1:100000
  [result, row] = vantrix(2);
  wrong += result != 0 || ! isequal(row, 66);
end
printf("100000 receives, %d wrong\n", wrong);
print_held();
for form = {"clear vantrix", "clear mex", "clear functions"}
  eval(form{1});
  printf("%s\n", form{1});
  print_held();
  vantrix_call(2);
  print_held();
end
wrong = 0;
for k = 1:200
  clear vantrix;
  [result, row] = vantrix(2);
  wrong += result != 0 || ! isequal(row, 66);
end
printf("200 unloads, %d wrong\n", wrong);
print_held();

% The server ends by request; another one starts.
vantrix_call(3);
await_step(steps, "exited");
vantrix_call(2);
print_held();
await_step(steps, "restarted");
vantrix_call(2);
vantrix_call(1, [17 1 10 28]);
receive_until(11);
print_held();

% The server is killed: nobody serves its objects; another one takes them over.
await_step(steps, "killed");
vantrix_call(2);
await_step(steps, "taken over");
vantrix_call(1, [17 1 20 38]);
receive_until(21);
print_held();
vantrix_call(3);
