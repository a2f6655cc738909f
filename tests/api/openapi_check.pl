#!/usr/bin/perl
# Checks the API's OpenAPI description with JSON::Validator (Debian's
# libjson-validator-perl): the document against the OpenAPI 3.0 schema, then
# each recorded exchange against the document, the request (body, query,
# path) as the operation describes it and the answer as the operation's
# response of that status describes it. An answer of no described operation
# (an unknown path, a method the path lacks) is checked against the
# document's Error schema.
#
#   openapi_check.pl openapi.json exchanges.json
#
# exchanges.json: [{"method": "post", "path": "/v1/documents/{id}",
#   "params": {"id": "A-1"}, "query": {"wait": "0"},
#   "request": {"contentType": "application/json", "body": ...},
#   "status": 201, "headers": {"Location": "..."}, "body": ...}, ...]
# ("path" empty: no operation.) Prints one line per fault; exit code 1 when
# there is any, 2 when the files cannot be read.
use strict;
use warnings;
use JSON::Validator;
use Mojo::File qw(path);
use Mojo::JSON qw(decode_json);

@ARGV == 2 or die "usage: $0 openapi.json exchanges.json\n";
my ($document, $exchanges) = @ARGV;
my $data = eval { decode_json(path($document)->slurp) } or do { print "$document: $@"; exit 2 };
my $list = eval { decode_json(path($exchanges)->slurp) } or do { print "$exchanges: $@"; exit 2 };

my $schema = JSON::Validator->new->schema($data)->schema;
# No coercion: a number where the document says text (or the other way) is
# a fault. Query values come as text; those of digits are read as numbers,
# as the server reads them.
$schema->coerce({});
my @faults = map {"$document: $_"} @{$schema->errors};
ref $schema eq 'JSON::Validator::Schema::OpenAPIv3' or push @faults, "$document: not read as OpenAPI 3 (" . ref($schema) . ")";

my $error_schema = JSON::Validator->new->schema($data->{components}{schemas}{Error});

for my $x (@$list) {
  my $where = sprintf '%s %s %s', uc $x->{method}, $x->{path} || $x->{url} || '?', $x->{status};
  if (!$x->{path}) {
    push @faults, map {"$where (no operation): $_"} $error_schema->validate($x->{body});
    next;
  }
  my $method_path = [lc $x->{method}, $x->{path}];
  if (!$schema->get([paths => $x->{path}, lc $x->{method}])) {
    push @faults, "$where: no such operation in the document";
    next;
  }
  my $request = $x->{request} || {};
  my %req = (
    path  => $x->{params} || {},
    query => {map { my $v = $x->{query}{$_}; ($_ => $v =~ /^-?\d+$/ ? 0 + $v : $v) } keys %{$x->{query} || {}}},
    header => {'Content-Type' => $request->{contentType} // ''},
    body => sub {
      return {exists => exists $request->{body}, value => $request->{body},
              content_type => $request->{contentType} // ''};
    },
  );
  push @faults, map {"$where request: $_"} $schema->validate_request($method_path, \%req)
    if $x->{checkRequest};
  if (!$schema->parameters_for_response([@$method_path, $x->{status}])) {
    push @faults, "$where: the document names no such answer";
    next;
  }
  my %res = (
    header => $x->{headers} || {},
    body => sub { return {exists => 1, value => $x->{body}, accept => 'application/json'} },
  );
  push @faults, map {"$where answer: $_"} $schema->validate_response([@$method_path, $x->{status}], \%res);
}

print "$_\n" for @faults;
exit(@faults ? 1 : 0);
