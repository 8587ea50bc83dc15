% The MATLAB side of the demo, run by scripts/demo in octave-cli with the
% vantrix extension on the path and a server relaying to the emulated LCD
% controller. Ends with exit code 1 as soon as a step does not do what it
% should.
1;

function check(ok, what)
  if ~ok
    fprintf('\nDEMO STEP FAILED: %s\n', what);
    exit(1);
  end
end

% Fetches the reply to `request`. The block holds the request itself until
% the server has stored its reply, so the fetch is repeated until the row
% differs from what the request would give.
function row = fetch_reply(request)
  pending = [];
  if request(2) == 1
    pending = request(3);  % a short request read back as if it were a reply
  end
  row = [];
  for attempt = 1:250
    [result, row] = vantrix(2);
    check(result == 0, sprintf('vantrix(2) returned %d', result));
    if ~isempty(row) && ~isequal(row, pending)
      return;
    end
    pause(0.02);
  end
  check(false, 'no reply arrived within 5 s');
end

function show(label, values)
  fprintf('%s [%s]\n', label, strjoin(arrayfun(@num2str, values, 'UniformOutput', false), ' '));
end

fprintf('>> vantrix(4)\n');
result = vantrix(4);
check(result == 4, 'the version banner');

% A short request: command 17, one payload byte, checksum 17 + 1 + 65.
short_request = [17 1 65 83];
show('>> vantrix(1, ...) with the short request', short_request);
result = vantrix(1, short_request);
check(result == 0, sprintf('posting the short request returned %d', result));
short_reply = fetch_reply(short_request);
show('   vantrix(2) gives the short reply', short_reply);
check(isequal(short_reply, 66), 'the emulator answers a short request with its byte + 1');

% A long request: command 18, three payload bytes, checksum 18 + 3 + 1 + 2 + 3.
long_request = [18 3 1 2 3 27];
show('>> vantrix(1, ...) with the long request', long_request);
result = vantrix(1, long_request);
check(result == 0, sprintf('posting the long request returned %d', result));
long_reply = fetch_reply(long_request);
show('   vantrix(2) gives the long reply', long_reply);
% Head 2, the first payload byte, the count 3, the data, then the checksum.
check(isequal(long_reply, [2 1 3 1 2 3 10]), 'the long reply echoes the payload');

fprintf('>> vantrix(3)\n');
result = vantrix(3);
check(result == 0, sprintf('the shutdown request returned %d', result));
fprintf('\nOctave side done.\n');
